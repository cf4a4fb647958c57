/*
 * Formats printf-style arguments into a std::string in two passes: vsnprintf first measures the
 * text on a copy of the argument list, then writes it into a string of exactly that size.
 */
#include "nodeprom/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace tyvo::nodeprom {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    // The size passed is one more than the text because vsnprintf also writes the terminating NUL,
    // which lands on the string's own terminator slot.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace tyvo::nodeprom
