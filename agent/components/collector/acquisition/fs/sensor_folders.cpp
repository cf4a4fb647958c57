/*
 * Turns an endpoint folder's subfolders into sensors and moves sample files into their queue
 * folders. FindSensors reads folder names of the form number_type or number_type_axis and makes a
 * queue folder for each under the queue root. QueueSample copies a randomly picked sample file
 * into a sensor's queue, named by its time. QueuedSamples and QueuedNames list that queue. File
 * system failures become errors of the form "op path: message" through FileError.
 */
#include "agent/components/collector/acquisition/fs/sensor_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "libs/base/replace_file.h"
#include "libs/base/text.h"

namespace tyvo::acquisition::fs {
namespace {

namespace stdfs = std::filesystem;

// Entry names of a folder, sorted; with `files_only` only non-empty regular files.
Result<std::vector<std::string>> ListFolder(const std::string& path, bool files_only) {
  // The error_code overloads turn failures into Errors instead of exceptions.
  std::error_code ec;
  stdfs::directory_iterator it(path, ec);
  if (ec) return FileError("open", path, ec.value());
  std::vector<std::string> names;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (files_only) {
      std::error_code size_ec;
      // Directories, empty files and entries whose size cannot be read are skipped.
      if (it->is_directory(size_ec) || it->file_size(size_ec) == 0 || size_ec) continue;
    }
    names.push_back(it->path().filename().string());
  }
  // A failure while stepping through the entries is reported here, after the loop has ended.
  if (ec) return FileError("readdirent", path, ec.value());
  // The sort is by text, so "1000" comes before "200".
  std::ranges::sort(names);
  return names;
}

// Keeps empty parts: "0__x" gives "0", "" and "x"; text without the separator is a single part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool ParseNumber(const std::string& text, int& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The whole text must be a number: "0a" and "" fail, while "-1" passes.
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

Error FileError(const char* op, const std::string& path, int error_number) {
  return Error(Format("%s %s: %s", op, path, std::strerror(error_number)));
}

Result<int> FilesystemSensor::QueuedSamples() const {
  auto names = ListFolder(queuePath, false);
  if (!names.ok()) return names.error();
  return static_cast<int>(names->size());
}

Result<std::vector<std::string>> QueuedNames(const FilesystemSensor& sensor) {
  return ListFolder(sensor.queuePath, false);
}

Result<std::map<int, FilesystemSensor>> FindSensors(const std::string& endpoint_path, const std::string& queue_root) {
  auto names = ListFolder(endpoint_path, false);
  if (!names.ok()) return names.error();
  std::map<int, FilesystemSensor> sensors;
  for (const std::string& name : *names) {
    std::error_code ec;
    // Plain files, such as the settings file, are not sensors.
    if (!stdfs::is_directory(endpoint_path + "/" + name, ec)) continue;
    std::vector<std::string> parts = Split(name, '_');
    // "0_vibration_vertical" gives three parts; "0" or "0_a_b_c" are skipped.
    if (parts.size() < 2 || parts.size() > 3) continue;
    int num = 0;
    if (!ParseNumber(parts[0], num)) continue;
    auto type = SensorTypeFromString(parts[1]);
    if (!type.ok()) continue;
    SensorAxis axis;
    if (parts.size() == 3) {
      auto parsed = SensorAxisFromString(parts[2]);
      if (!parsed.ok()) continue;
      axis = *parsed;
    }
    std::string queue = queue_root + "/" + name;
    // A queue folder that already exists is kept; one that cannot be made drops the sensor without
    // an error.
    if (!stdfs::is_directory(queue, ec) && ::mkdir(queue.c_str(), 0755) != 0) continue;
    // Two folders with the same number keep the later name in sorted order, so
    // "0_vibration_vertical" replaces "0_temp".
    sensors[num] = FilesystemSensor{*type, axis, endpoint_path + "/" + name, queue};
  }
  return sensors;
}

Error QueueSample(const FilesystemSensor& sensor, const std::string& queue_root, std::int64_t time,
                  std::mt19937_64& random, const std::string& endpoint, int num) {
  auto files = ListFolder(sensor.path, true);
  if (!files.ok()) return files.error();
  if (files->empty()) return Error(Format("endpoint %s: sensor %d has no sample files", endpoint, num));
  // Each non-empty file of the sensor's folder is equally likely.
  std::uniform_int_distribution<std::size_t> pick(0, files->size() - 1);
  auto data = ReadFileBytes<std::vector<std::uint8_t>>(sensor.path + "/" + (*files)[pick(random)]);
  if (!data.ok()) return data.error();

  // Written beside the queue folders, then moved in, so a reader never sees half a sample.
  std::string name = std::to_string(time);
  // The staging file is hidden in the queue root, beside the sensor queues rather than inside one,
  // so listing a queue never counts it.
  std::string staging = queue_root + "/." + name + ".part";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    // EIO stands in when the stream failed without setting errno.
    if (!out) return FileError("write", staging, errno != 0 ? errno : EIO);
  }
  ::chmod(staging.c_str(), 0644);
  std::error_code ec;
  // Renaming on the same file system puts the whole sample in at once; a queued sample with the
  // same time is replaced.
  stdfs::rename(staging, sensor.queuePath + "/" + name, ec);
  if (ec) return FileError("rename", staging, ec.value());
  return Error();
}

}  // namespace tyvo::acquisition::fs
