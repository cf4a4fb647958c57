// The sample and queue folders of an emulated endpoint's sensors.
//
// A sensor's sample folder is a sub-folder "<n>_<type>" or "<n>_<type>_<axis>" of the endpoint's
// folder; every non-empty file in it is a sample. Its queue folder, of the same name under the
// endpoint's queue folder, holds the samples the endpoint has "recorded", each named by the
// decimal nanoseconds since 1970 at which it was queued.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "agent/components/collector/acquisition/common/sensor.h"
#include "libs/base/error.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::acquisition::fs {

struct FilesystemSensor {
  SensorType Type;
  SensorAxis Axis;
  std::string path;       // sample folder
  std::string queuePath;  // queue folder

  // How many samples are queued.
  Result<int> QueuedSamples() const;
};

// The sensors found in `endpoint_path`, their queue folders made under `queue_root` (mode 0755).
// Folders whose names do not fit are skipped; a later folder with the same number replaces an
// earlier one. Only a failure to read the endpoint's folder is an error.
Result<std::map<int, FilesystemSensor>> FindSensors(const std::string& endpoint_path, const std::string& queue_root);

// Names of the queued samples, sorted.
Result<std::vector<std::string>> QueuedNames(const FilesystemSensor& sensor);

// Copies a sample file picked at random into the queue under the name `time` (nanoseconds since
// 1970). The file appears under its final name only when complete. `endpoint` and `num` name the
// sensor in the error for a sample folder without samples.
Error QueueSample(const FilesystemSensor& sensor, const std::string& queue_root, std::int64_t time,
                  std::mt19937_64& random, const std::string& endpoint, int num);

// The error text of a failed file operation: "<op> <path>: <reason>".
Error FileError(const char* op, const std::string& path, int error_number);

}  // namespace tyvo::acquisition::fs
