#include "mac/shareable_content.h"

#include "mac/platform_refs.h"

namespace kestrow::mac {
namespace {

constexpr std::int64_t kContentWaitNanoseconds = 5'000'000'000;

// Shared by the waiting call and the completion: whichever lets go last
// frees them, so an answer that comes after the time-out finds them alive.
struct ContentSlots {
  DispatchSemaphore answered{0};
  std::shared_ptr<objc::ShareableContent> content;
  std::optional<objc::FrameworkError> error;
};

}  // namespace

Result<std::shared_ptr<objc::ShareableContent>> fetchShareableContent(bool onScreenWindowsOnly) {
  auto slots = std::make_shared<ContentSlots>();
  objc::getShareableContent(
      true, onScreenWindowsOnly,
      [slots](std::shared_ptr<objc::ShareableContent> content, std::optional<objc::FrameworkError> error) {
        slots->content = std::move(content);
        slots->error = std::move(error);
        slots->answered.signal();
      });
  // The slots are read only after the answer was seen; a late answer writes
  // into slots nobody reads any more.
  if (!slots->answered.waitFor(kContentWaitNanoseconds)) {
    return Error::captureFailed("timed out enumerating shareable content");
  }
  if (slots->error) {
    if (slots->error->code == objc::kStreamErrorUserDeclined) {
      return Error::permissionDenied(
          "Screen Recording is required for window enumeration and capture; grant it in System Settings > Privacy "
          "& Security > Screen Recording");
    }
    return Error::captureFailed(slots->error->description);
  }
  return std::move(slots->content);
}

bool screenCaptureAccess() {
  if (CGPreflightScreenCaptureAccess()) return true;
  return fetchShareableContent(true).ok();
}

}  // namespace kestrow::mac
