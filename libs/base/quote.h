// Texts written as Go's strconv.Quote writes them, for error messages and the "%q" verb, and the
// escaping of control characters that every log line goes through. Kept apart from text.h so
// that the duration parser can quote without depending on Format.
#pragma once

#include <string>
#include <string_view>

namespace tyvo {

// Appends `text` with every character that is not printable written as an escape: \a \b \f \n
// \r \t \v, \xNN for the other ASCII control bytes, DEL and bytes that are not UTF-8, and \uXXXX
// (\UXXXXXXXX past U+FFFF) for the other characters that are not letters, marks, numbers,
// punctuation, symbols or the ASCII space: the C1 controls, format characters such as U+200B
// and the right-to-left override U+202E, spaces such as U+00A0, the line and paragraph
// separators, private use and unassigned code points (libs/base/printable_table.inc, made by
// scripts/make-printable-table.sh). A backslash is written \\, so that the four characters
// "\x1b" and an ESC byte escape differently; printable UTF-8 stays as it is. An escaped text is
// one line that shows every character it holds and reads back to exactly one text.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escaped(std::string_view text);

// Double quotes around the text escaped as above, with \" besides.
std::string Quote(std::string_view text);

}  // namespace tyvo
