/*
 * Holds versions and hardware revisions to single plain folder names before they are used as path
 * parts.
 */
#include "libs/clients/ota/folder_name.h"

#include <algorithm>

#include "libs/base/text.h"

namespace tyvo::ota {

bool IsFolderName(std::string_view text) {
  // Only exactly "." and ".." are refused; "..." is made of allowed characters and passes.
  if (text.empty() || text == "." || text == "..") return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

Error CheckFolderName(std::string_view what, std::string_view text) {
  if (IsFolderName(text)) return Error();
  return Error(Format("invalid %s %q: not a plain folder name", what, text));
}

}  // namespace tyvo::ota
