#include "mac/shareable_content.h"

#include "mac/platform_refs.h"

namespace kestrow::mac {
namespace {

constexpr std::int64_t kContentWaitNanoseconds = 5'000'000'000;

// Shared by the waiting call and the completion: whichever lets go last
// frees them, so an answer that comes after the time-out finds them alive.
struct ContentSlots {
  DispatchSemaphore answered{0};
  std::shared_ptr<SCShareableContent> content;
  std::shared_ptr<NSError> error;
};

}  // namespace

Result<std::shared_ptr<SCShareableContent>> fetchShareableContent(bool onScreenWindowsOnly) {
  auto slots = std::make_shared<ContentSlots>();
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      true, onScreenWindowsOnly,
      [slots](std::shared_ptr<SCShareableContent> content, std::shared_ptr<NSError> error) {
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
    if (slots->error->code() == SCStreamErrorUserDeclined) {
      return Error::permissionDenied(
          "Screen Recording is required for window enumeration and capture; grant it in System Settings > Privacy "
          "& Security > Screen Recording");
    }
    return Error::captureFailed(describe(*slots->error));
  }
  return std::move(slots->content);
}

}  // namespace kestrow::mac
