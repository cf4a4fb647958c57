// Texts written as Go's strconv.Quote writes them, for error messages and the "%q" verb, and the
// escaping of control characters that every log line goes through. Kept apart from text.h so
// that the duration parser can quote without depending on Format.
#pragma once

#include <string>
#include <string_view>

namespace tyvo {

// Appends `text` with every character that a terminal or a line-reading program would act on
// written as an escape: \a \b \f \n \r \t \v, \xNN for the other ASCII control bytes, DEL and
// bytes that are not UTF-8, \u0080 to \u009f for the C1 controls and \u2028 \u2029 for the
// line and paragraph separators. Printable UTF-8 and backslashes stay as they are, so a text
// without control characters is appended unchanged and an escaped text is one line.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escaped(std::string_view text);

// Double quotes around the text escaped as above, with \" and \\ besides.
std::string Quote(std::string_view text);

}  // namespace tyvo
