// The desktop portal's restore tokens, kept between sessions so that a later
// screen cast of the same monitors starts without the consent dialog. They
// live in a directory of the user's own, `$XDG_STATE_HOME/kestrow/` (else
// `~/.local/state/kestrow/`), mode 0700, one file of mode 0600 per kind of
// session a token restores ("portal-screencast-<desktop>.token").
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace kestrow::remote_desktop {

// The directory, made (0700) when missing and narrowed to 0700 when it is
// wider; IoError when neither XDG_STATE_HOME nor HOME is set, or when it is
// not a directory of this user's.
Result<std::string> tokenDirectory();

// The file name of the screen cast's token on `desktop` (XDG_CURRENT_DESKTOP;
// anything but letters, digits and '-' left out, "desktop" when empty).
std::string screenCastTokenName(const std::string& desktop);

// The token in `name`, when there is one: a regular file of this user's,
// not a link, holding one line.
std::optional<std::string> readToken(const std::string& name);
// Replaces the token in `name` (written beside it, then renamed over it).
Result<void> writeToken(const std::string& name, const std::string& token);
void dropToken(const std::string& name);

}  // namespace kestrow::remote_desktop
