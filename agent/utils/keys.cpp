/*
 * Puts one '.' between neighbouring parts; empty parts still get their dots, as in "a..b", and no
 * parts give an empty key.
 */
#include "agent/utils/keys.h"

namespace tyvo::utils {

std::string JoinKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key += '.';
    first = false;
    key += part;
  }
  return key;
}

}  // namespace tyvo::utils
