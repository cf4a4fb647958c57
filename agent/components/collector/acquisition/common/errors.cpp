/*
 * Builds each endpoint error as a message naming the endpoint ID, tagged with the kind that
 * callers test with Is. The sensor variants add the sensor number, and NoSampleError also prints
 * the sensor's type with %v, as in "sensor 4 (temp)".
 */
#include "agent/components/collector/acquisition/common/errors.h"

#include "libs/base/text.h"

namespace tyvo::acquisition {

Error EndpointNotReadyError(std::string_view id) {
  return Error(Format("endpoint %s is not ready", id), kEndpointNotReady);
}

Error EndpointTimeoutError(std::string_view id) {
  return Error(Format("endpoint %s command timeout", id), kEndpointTimeout);
}

Error EndpointConnectionClosedError(std::string_view id) {
  return Error(Format("endpoint %s connection lost during command", id), kEndpointConnectionClosed);
}

// Takes the whole SensorInfo so the message can name both its number and its type.
Error NoSampleError(std::string_view id, const SensorInfo& sensor) {
  return Error(Format("endpoint %s, sensor %d (%v) has no sample", id, sensor.Num, sensor.Type), kNoSample);
}

Error NoSuchSensorError(std::string_view id, int sensor) {
  return Error(Format("endpoint %s has no sensor %d", id, sensor), kNoSuchSensor);
}

Error StreamFailError(std::string_view id, int sensor) {
  return Error(Format("endpoint %s failed in streaming on sensor %d", id, sensor), kStreamFail);
}

Error SampleCrcFailError(std::string_view id, int sensor) {
  return Error(Format("endpoint %s got CRC mismatch on Sample from sensor %d", id, sensor), kSampleCrcFail);
}

Error SampleDecompressionFailError(std::string_view id, int sensor) {
  return Error(Format("endpoint %s failed during decompression of a Sample from sensor %d", id, sensor),
               kSampleDecompressionFail);
}

}  // namespace tyvo::acquisition
