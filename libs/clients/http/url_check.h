// Whether a text is a URL that a request can be built from, before any request is made.
#pragma once

#include <string_view>

#include "libs/base/error.h"

namespace tyvo::http {

// Ok for an absolute http or https URL with a host; otherwise an error naming the URL and
// what is wrong with it ("parse \"x\": ...").
Error CheckUrl(std::string_view url);

}  // namespace tyvo::http
