// What sway tells through its IPC socket (SWAYSOCK) and the foreign-toplevel
// protocol does not: each window's frame and process. Other compositors
// have no such socket; there the answer is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace kestrow::wayland {

struct SwayWindow {
  std::string appId;  // app_id, or the X class of an Xwayland window
  std::string title;
  std::int32_t processId = 0;
  LogicalRect frame;  // in the layout, title bar and borders included
  std::int64_t containerId = 0;  // sway's con_id
  bool floating = false;
};

// The windows of sway's tree (GET_TREE), or nothing without SWAYSOCK or
// when sway does not answer within a second.
std::optional<std::vector<SwayWindow>> swayWindows();

// Runs a sway command (RUN_COMMAND): empty when every part succeeded, else
// sway's error; nothing without SWAYSOCK or an answer within a second.
std::optional<std::string> swayCommand(std::string_view command);

// The windows of a GET_TREE reply; nothing when it is no JSON tree.
std::optional<std::vector<SwayWindow>> parseSwayTree(std::string_view json);

}  // namespace kestrow::wayland
