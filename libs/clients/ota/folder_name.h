// Versions and hardware revisions name folders of the update download area, so they are held
// to a safe form before anything is asked for or stored under them.
#pragma once

#include <string_view>

#include "libs/base/error.h"

namespace tyvo::ota {

// Whether `text` matches [A-Za-z0-9._+-]+ and is neither "." nor "..".
bool IsFolderName(std::string_view text);

// Ok, or the error "invalid <what> %q: not a plain folder name".
Error CheckFolderName(std::string_view what, std::string_view text);

}  // namespace tyvo::ota
