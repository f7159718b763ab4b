/*
 * Answers window queries from two sources: the listing comes from the screen-capture framework's
 * shareable content, while frame, topmost window and owning process come from the window server's
 * list. Every call asks afresh and caches nothing, so an id obtained earlier may be gone by the
 * next call, which then reports windowNotFound. Dictionary entries are type-checked before they
 * are cast, because the lists hold untyped values.
 */
#include "mac/windows.h"

#include "mac/objc_seam.h"
#include "mac/platform_refs.h"
#include "mac/shareable_content.h"

namespace kestrow::mac {
namespace {

// Front to back, on-screen windows only, without desktop elements.
constexpr CGWindowListOption kOnScreenNormalWindows =
    kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements;

// Entry 0 of the window list of one window, or null (the holder owns the array).
CFDictionaryRef firstEntry(const CFHolder<CFArrayRef>& list) {
  // A failed copy and an empty list look the same to callers: both become null and end in
  // windowNotFound.
  if (!list || CFArrayGetCount(list.get()) < 1) return nullptr;
  CFTypeRef entry = CFArrayGetValueAtIndex(list.get(), 0);
  if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) return nullptr;
  return static_cast<CFDictionaryRef>(entry);
}

}  // namespace

// The id is dropped; the call matters for its side effect of connecting the process to the window
// server, which a command-line process may not have done yet.
MacWindowBackend::MacWindowBackend() { (void)CGMainDisplayID(); }

Result<std::vector<backend::Window>> MacWindowBackend::enumerateWindows() {
  auto content = fetchShareableContent(true);
  if (!content.ok()) return std::move(content).error();
  std::vector<backend::Window> windows;
  // Null content counts as no windows, so the caller gets an empty list rather than an error.
  if (!*content) return windows;
  for (const auto& window : (*content)->windows()) {
    // Layer 0 holds ordinary windows; the menu bar, the Dock and floating panels sit on other
    // layers.
    if (window.layer != 0) continue;
    if (!window.hasTitle || window.titleLength == 0) continue;
    backend::Window entry;
    entry.id = window.windowId;
    // Without an owner the process id and application name keep their defaults, and the window is
    // still listed.
    if (window.owner) {
      entry.processId = static_cast<std::int32_t>(window.owner->processId);
      entry.applicationName = window.owner->name;
    }
    entry.title = window.title;
    const CGRect frame = window.frame;
    entry.frame = {{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}};
    windows.push_back(std::move(entry));
  }
  return windows;
}

Result<LogicalRect> MacWindowBackend::windowFrame(std::uint32_t windowId) {
  // Looks up this one window without the on-screen option, so the lookup isn't limited to what
  // enumerateWindows lists.
  const CFHolder<CFArrayRef> list(CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, windowId));
  if (CFDictionaryRef entry = firstEntry(list)) {
    CFTypeRef bounds = CFDictionaryGetValue(entry, kCGWindowBounds);
    CGRect rect = CGRectZero;
    if (bounds != nullptr && CFGetTypeID(bounds) == CFDictionaryGetTypeID() &&
        CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(bounds), &rect)) {
      return LogicalRect{{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
    }
  }
  return Error::windowNotFound(windowId);
}

// The list runs front to back, so the first entry that passes the layer test is the topmost.
// Titles aren't checked, so the id returned may belong to a window that enumerateWindows leaves
// out.
Result<std::optional<std::uint32_t>> MacWindowBackend::topmostWindowId() {
  const CFHolder<CFArrayRef> list(CGWindowListCopyWindowInfo(kOnScreenNormalWindows, kCGNullWindowID));
  if (!list) return Error::platform("CGWindowListCopyWindowInfo returned null");
  const CFIndex count = CFArrayGetCount(list.get());
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(list.get(), i);
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    const auto dict = static_cast<CFDictionaryRef>(entry);
    const std::optional<std::int32_t> layer = dictionaryInt32(dict, kCGWindowLayer);
    // An entry that has no readable layer is treated as an ordinary window.
    if (layer && *layer != 0) continue;
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(dictionaryInt32(dict, kCGWindowNumber).value_or(0)));
  }
  // Success without a value: the list was read but held no ordinary window, unlike the null list
  // above, which is an error.
  return std::optional<std::uint32_t>();
}

// Activates the whole application; the window id serves only to find the owning process.
Result<void> MacWindowBackend::activateApplicationForWindow(std::uint32_t windowId) {
  std::optional<std::int32_t> ownerPid;
  {
    const CFHolder<CFArrayRef> list(CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, windowId));
    if (CFDictionaryRef entry = firstEntry(list)) ownerPid = dictionaryInt32(entry, kCGWindowOwnerPID);
  }
  // Process id 0 is treated like a missing owner, so it never reaches the activation call.
  if (!ownerPid || *ownerPid == 0) return Error::windowNotFound(windowId);
  switch (objc::activateApplication(static_cast<pid_t>(*ownerPid))) {
    case objc::Activation::NotRunning: return Error::windowNotFound(windowId);
    case objc::Activation::Refused: return Error::platform("NSRunningApplication activation was refused");
    // Success means the request was made, not that the application is already in front.
    case objc::Activation::Requested: return {};
  }
  return {};
}

}  // namespace kestrow::mac
