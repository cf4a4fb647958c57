// Errors of endpoint operations. Each names the endpoint by its ID; callers tell them apart by
// their kind (Error::Is), never by their text.
#pragma once

#include <string_view>

#include "agent/components/collector/acquisition/common/records.h"
#include "libs/base/error.h"
#include "libs/base/error_kinds.h"

namespace tyvo::acquisition {

// The kinds (ErrorKind) are in libs/base/error_kinds.h.
Error EndpointNotReadyError(std::string_view id);
Error EndpointTimeoutError(std::string_view id);
Error EndpointConnectionClosedError(std::string_view id);
Error NoSampleError(std::string_view id, const SensorInfo& sensor);
Error NoSuchSensorError(std::string_view id, int sensor);
Error StreamFailError(std::string_view id, int sensor);
Error SampleCrcFailError(std::string_view id, int sensor);
Error SampleDecompressionFailError(std::string_view id, int sensor);

}  // namespace tyvo::acquisition
