#include "mac/platform_refs.h"

namespace kestrow::mac {
namespace {
void runTask(void* context) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(context));
  (*task)();
}
}  // namespace

void dispatchAsync(dispatch_queue_t queue, std::function<void()> task) {
  dispatch_async_f(queue, new std::function<void()>(std::move(task)), &runTask);
}

void dispatchSync(dispatch_queue_t queue, std::function<void()> task) {
  dispatch_sync_f(queue, &task, [](void* context) { (*static_cast<std::function<void()>*>(context))(); });
}

std::optional<std::int32_t> dictionaryInt32(CFDictionaryRef dict, CFStringRef key) {
  CFTypeRef value = CFDictionaryGetValue(dict, key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  std::int32_t result = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &result);
  return result;
}

}  // namespace kestrow::mac
