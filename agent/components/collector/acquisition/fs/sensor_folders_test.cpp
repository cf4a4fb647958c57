/*
 * Tests the sensor-folder scan and the sample queue on temporary folders. FindSensors must keep
 * only folders named by number, type and an optional axis, and create their queue folders.
 * QueueSample must copy a non-empty file under its time, so that QueuedNames lists the queue
 * sorted.
 */
#include "agent/components/collector/acquisition/fs/sensor_folders.h"

#include <gtest/gtest.h>

#include "libs/base/replace_file.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::acquisition::fs {
namespace {

TEST(FindSensors, OnlyFoldersNamedNumberTypeAndAxis) {
  tyvo::testing::TempFolder endpoint, queue;
  // From these nine names the test expects exactly three sensors, keyed 0, 1 and 6; every other
  // name fails the number, type or axis rules.
  for (const char* name : {"0_vibration_vertical", "1_temp", "2_speed", "3_temp_sideways", "x_temp", "4_temp_axial_b",
                           "5_Vibration", "6_magnetic_", "1_magnetic"}) {
    endpoint.Folder(name);
  }
  endpoint.Write("notes.txt", "not a sensor");
  // A file named like a sensor is not a folder, so the scan must skip it.
  endpoint.Write("7_temp", "a file, not a folder");
  auto sensors = FindSensors(endpoint.string(), queue.string());
  ASSERT_TRUE(sensors.ok());
  ASSERT_EQ(sensors->size(), 3u);
  const FilesystemSensor& vib = sensors->at(0);
  EXPECT_EQ(vib.Type, kSensorVibration);
  EXPECT_EQ(vib.Axis.String(), "vertical");
  EXPECT_EQ(vib.path, endpoint.string() + "/0_vibration_vertical");
  EXPECT_EQ(vib.queuePath, queue.string() + "/0_vibration_vertical");
  EXPECT_TRUE(std::filesystem::is_directory(vib.queuePath));
  EXPECT_EQ(sensors->at(1).Type, kSensorTemp);  // 1_temp comes after 1_magnetic and replaces it
  EXPECT_EQ(sensors->at(1).Axis.code, 0);
  EXPECT_EQ(sensors->at(6).Type, kSensorMagnetic);  // an empty axis text is no axis

  // Only a failure to read the endpoint folder itself makes FindSensors fail.
  EXPECT_FALSE(FindSensors(endpoint.string() + "/missing", queue.string()).ok());
}

TEST(QueueSample, CopiesANonEmptySampleUnderItsTime) {
  tyvo::testing::TempFolder endpoint, queue;
  endpoint.Write("0_temp/a.bin", "sample-a");
  // Neither the empty file nor the sub-folder may be picked, so every queued copy must hold
  // "sample-a".
  endpoint.Write("0_temp/empty.bin", "");
  endpoint.Folder("0_temp/sub");
  auto sensors = FindSensors(endpoint.string(), queue.string());
  ASSERT_TRUE(sensors.ok());
  const FilesystemSensor& s = sensors->at(0);
  std::mt19937_64 random(1);
  // Queuing the times out of order (300, 100, 200) checks that QueuedNames sorts the names rather
  // than keeping their creation order.
  for (std::int64_t t : {300, 100, 200}) ASSERT_TRUE(QueueSample(s, queue.string(), t, random, "ep", 0).ok());
  EXPECT_EQ(*QueuedNames(s), (std::vector<std::string>{"100", "200", "300"}));
  EXPECT_EQ(*s.QueuedSamples(), 3);
  auto data = ReadFileBytes<std::vector<std::uint8_t>>(s.queuePath + "/200");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(std::string(data->begin(), data->end()), "sample-a");
  EXPECT_EQ(std::filesystem::status(s.queuePath + "/200").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // With a.bin gone, only the empty file and the sub-folder remain, and neither counts as a
  // sample.
  std::filesystem::remove(endpoint.string() + "/0_temp/a.bin");
  EXPECT_EQ(QueueSample(s, queue.string(), 400, random, "ep", 0).message(),
            "endpoint ep: sensor 0 has no sample files");
}

}  // namespace
}  // namespace tyvo::acquisition::fs
