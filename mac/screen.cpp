// Display enumeration: every active display becomes a Monitor whose
// physical bounds derive from its logical bounds and backing scale.
#include "mac/screen.h"

#include <string>

namespace kestrow::mac {

double displayScaleFactor(CGDirectDisplayID display) {
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (mode == nullptr) return 1.0;
  const std::size_t pixelWidth = CGDisplayModeGetPixelWidth(mode);
  const std::size_t pointWidth = CGDisplayModeGetWidth(mode);
  CGDisplayModeRelease(mode);
  return scaleFromModeWidths(pixelWidth, pointWidth);
}

std::vector<DisplayEntry> MacScreenBackend::enumerate() {
  std::uint32_t count = 0;
  CGGetActiveDisplayList(0, nullptr, &count);
  std::vector<CGDirectDisplayID> ids(count, 0);
  // A display may go away between the two queries: the second count rules.
  CGGetActiveDisplayList(count, count != 0 ? ids.data() : nullptr, &count);
  if (count > ids.size()) count = static_cast<std::uint32_t>(ids.size());

  std::vector<DisplayEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const CGDirectDisplayID id = ids[i];
    const CGRect bounds = CGDisplayBounds(id);
    DisplayEntry entry;
    entry.displayId = id;
    entry.monitor.id = id;
    entry.monitor.name = "Display " + std::to_string(id);
    entry.monitor.isPrimary = CGDisplayIsMain(id) != 0;
    entry.monitor.logicalBounds = {{bounds.origin.x, bounds.origin.y}, {bounds.size.width, bounds.size.height}};
    entry.monitor.scaleFactor = displayScaleFactor(id);
    entry.monitor.physicalBounds = physicalFromLogical(entry.monitor.logicalBounds, entry.monitor.scaleFactor);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<Monitor>> MacScreenBackend::enumerateMonitors() {
  std::vector<Monitor> monitors;
  for (DisplayEntry& entry : enumerate()) monitors.push_back(std::move(entry.monitor));
  if (monitors.empty()) return Error::platform("no active displays");
  return monitors;
}

}  // namespace kestrow::mac
