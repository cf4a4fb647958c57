// Conversion of the library records into the C records of tyvo.h. Every text becomes a new
// NUL-terminated copy, every byte string or sequence a new array of exactly its length (NULL
// with length 0 when empty). The caller releases the result with the record's *_free function.
#pragma once

#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::ffi {

::TrapReason* to_c(const endpoint::TrapReason& record);
::EndpointInfo* to_c(const endpoint::EndpointInfo& record);
::EndpointStatus* to_c(const endpoint::EndpointStatus& record);
::EndpointCfgResult* to_c(const endpoint::EndpointCfgResult& record);
::Sample* to_c(const endpoint::Sample& record);
::WorkMode* to_c(const endpoint::WorkMode& record);
// The record's `status` is not part of the C record: it travels in the status out-parameter.
::EndpointLogEvent* to_c(const endpoint::EndpointLogEventResult& record);
::ProdLifeCycle* to_c(const endpoint::ProdLifeCycle& record);
::EndpointStats to_c(const endpoint::EndpointStats& record);

// A new C text of `text`; a text holding a zero byte is cut at it.
char* new_c_text(const std::string& text);

}  // namespace tyvo::ffi
