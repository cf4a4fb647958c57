// Texts written as Go's strconv.Quote writes them, for error messages and the "%q" verb. Kept
// apart from text.h so that the duration parser can quote without depending on Format.
#pragma once

#include <string>
#include <string_view>

namespace tyvo {

// Double quotes, with \" \\ \n \t and \xNN for other control bytes.
std::string Quote(std::string_view text);

}  // namespace tyvo
