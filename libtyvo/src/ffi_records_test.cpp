/*
 * Checks the to_c conversions. Texts, arrays and the nested revision are copied into the C record,
 * and empty sequences become NULL with length 0. Scalar fields keep their values, over-long arrays
 * are cut at 255 items, and texts are cut at a zero byte. Each C record is released with its own
 * free function.
 */
#include "libtyvo/src/ffi_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tyvo::ffi {
namespace {

TEST(FfiRecords, InfoCopiesTextsArraysAndRevision) {
  endpoint::EndpointInfo info;
  info.uuid = {1, 2, 3};
  // Non-ASCII UTF-8 bytes must be copied byte for byte.
  info.name = "EP\xC3\xA9";
  info.endpoint_type = "vib";
  info.revision = {"ebbo the king", "r3", "01.02.00.10"};
  info.sensors = {{0, 5, 1}, {1, 6, 2}};
  info.driver_version = DRIVER_VERSION;
  ::EndpointInfo* c = to_c(info);
  ASSERT_EQ(c->uuid_length, 3);
  EXPECT_EQ(std::memcmp(c->uuid, info.uuid.data(), 3), 0);
  EXPECT_STREQ(c->name, "EP\xC3\xA9");
  EXPECT_STREQ(c->endpoint_type, "vib");
  EXPECT_STREQ(c->revision->name, "ebbo the king");
  EXPECT_STREQ(c->revision->hw_revision, "r3");
  EXPECT_STREQ(c->revision->fw_version, "01.02.00.10");
  ASSERT_EQ(c->sensors_length, 2);
  EXPECT_EQ(c->sensors[1].num, 1);
  EXPECT_EQ(c->sensors[1].sensor_type, 6);
  EXPECT_EQ(c->sensors[1].axis, 2);
  EXPECT_STREQ(c->driver_version, "02.01.2001");
  info_free(c);
}

TEST(FfiRecords, EmptyArraysAreNullWithLengthZero) {
  ::EndpointInfo* info = to_c(endpoint::EndpointInfo{});
  EXPECT_EQ(info->uuid, nullptr);
  EXPECT_EQ(info->uuid_length, 0);
  EXPECT_EQ(info->sensors, nullptr);
  EXPECT_EQ(info->sensors_length, 0);
  info_free(info);

  ::EndpointCfgResult* cfg = to_c(endpoint::EndpointCfgResult{{}, 0});
  EXPECT_EQ(cfg->result, nullptr);
  EXPECT_EQ(cfg->result_length, 0);
  cfg_free(cfg);

  ::Sample* sample = to_c(endpoint::Sample{});
  EXPECT_EQ(sample->data, nullptr);
  EXPECT_EQ(sample->data_length, 0u);
  sample_free(sample);

  ::EndpointLogEvent* event = to_c(endpoint::EndpointLogEventResult{});
  EXPECT_EQ(event->data, nullptr);
  EXPECT_EQ(event->data_length, 0u);
  log_event_free(event);
}

TEST(FfiRecords, ScalarsPassUnchanged) {
  endpoint::Sample sample;
  sample.timestamp = 0xFEDCBA9876543210;
  sample.sensor = 4;
  sample.freq = 1562.5f;
  sample.temperature_celsius = -3.5f;
  sample.overflow = true;
  sample.status = SAMPLE_STATUS_CRC_MISMATCH;
  sample.data = {9, 8, 7};
  ::Sample* c = to_c(sample);
  EXPECT_EQ(c->timestamp, sample.timestamp);
  EXPECT_EQ(c->sensor, 4);
  EXPECT_EQ(c->freq, 1562.5f);
  EXPECT_EQ(c->temperature_celsius, -3.5f);
  EXPECT_TRUE(c->overflow);
  EXPECT_FALSE(c->underrun);
  EXPECT_EQ(c->status, SAMPLE_STATUS_CRC_MISMATCH);
  ASSERT_EQ(c->data_length, 3u);
  EXPECT_EQ(c->data[2], 7);
  sample_free(c);

  ::EndpointLogEvent* event = to_c(endpoint::EndpointLogEventResult{7, 123456789012, 2, {1}, 4, 1});
  EXPECT_EQ(event->event_id, 7);
  EXPECT_EQ(event->timestamp_ms, 123456789012u);
  EXPECT_EQ(event->event_status, 2);
  EXPECT_EQ(event->cmd_error, 1);
  log_event_free(event);

  // Stats come back by value, so no free function is called.
  const ::EndpointStats stats = to_c(endpoint::EndpointStats{1, 2, 3, 4});
  EXPECT_EQ(stats.total_bytes_received, 4u);
}

TEST(FfiRecords, LongArraysAndTextsWithZeroBytes) {
  endpoint::EndpointInfo info;
  info.uuid.assign(300, 0xAA);
  // The explicit length of 5 keeps the zero byte inside the std::string.
  info.name = std::string("ab\0cd", 5);
  ::EndpointInfo* c = to_c(info);
  // 300 bytes are cut to 255 because uuid_length has 8 bits.
  EXPECT_EQ(c->uuid_length, 255);
  EXPECT_STREQ(c->name, "ab");
  info_free(c);
  char* text = new_c_text("AA:BB");
  EXPECT_STREQ(text, "AA:BB");
  address_free(text);
}

}  // namespace
}  // namespace tyvo::ffi
