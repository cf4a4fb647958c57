/*
 * Checks the text each configuration parameter gives, how the time parameter treats the Unix
 * epoch, and the named text of an endpoint configuration report. A parameter's String joins its
 * values with commas, and a duration prints in hours, minutes and seconds. The report shows the
 * Configured and Actual value of each field side by side.
 */
#include "agent/components/collector/acquisition/common/parameters.h"

#include <gtest/gtest.h>

namespace tyvo::acquisition {
namespace {

TEST(ConfigParameter, TextForms) {
  MotionDetectionCfg motion;
  DefaultMotionDetectionConfig(motion);
  // The parameter text has seven values while the config has nine fields, so it does not follow
  // MotionDetectionCfg::String.
  EXPECT_EQ(MotionDetectionCfgParameter(5, motion).String(), "80,0,20,400,0,10,4000");
  EXPECT_EQ(Adxl362CfgParameter(6, Adxl362Cfg{1, 2, 0, 1}).String(), "1,2,0,1");
  EXPECT_EQ(SampleSensorsCfgParameter(7, SampleSensorsCfg{31}).String(), "31");
  EXPECT_EQ(Uint16Parameter(0, 20833).String(), "20833");
  EXPECT_EQ(DurationParameter(2, std::chrono::hours(1)).String(), "1h0m0s");
  EXPECT_EQ(DurationParameter(1, std::chrono::seconds(4)).KeyNum(), 1);
}

TEST(TimeParameter, EpochMeansTheTimeOfAsking) {
  auto before = Timestamp::Now().Time();
  // An epoch time is replaced by the current time when Val is read, so the result must fall
  // between two clock readings taken around the call.
  auto now = std::get<Timestamp>(TimeParameter(3, Timestamp::FromUnix(0)).Val()).Time();
  EXPECT_GE(now, before);
  EXPECT_LE(now, Timestamp::Now().Time());

  // Only the Unix epoch is replaced: a default Timestamp and any other fixed time come back
  // unchanged.
  EXPECT_EQ(std::get<Timestamp>(TimeParameter(3, Timestamp()).Val()), Timestamp());
  Timestamp fixed = Timestamp::FromUnix(1546300800);
  EXPECT_EQ(std::get<Timestamp>(TimeParameter(3, fixed).Val()), fixed);
}

TEST(EndpointConfigInstance, NamesEveryField) {
  EndpointConfigInstance report;
  report.EndpointID = "AA:BB";
  report.SamplingFrequency = {20833, 20833};
  report.SampleDuration = {std::chrono::seconds(4), std::chrono::seconds(4)};
  report.SampleSensorsCfg = {SampleSensorsCfg{31}, SampleSensorsCfg{15}};
  std::string text = report.String();
  // rfind from position 0 checks only for a prefix; a report that was never configured prints its
  // ConfigTime as the default Timestamp.
  EXPECT_EQ(text.rfind("{EndpointID:AA:BB ConfigTime:0001-01-01 00:00:00 +0000 UTC SamplingFrequency:{Configured:20833 "
                       "Actual:20833} SampleDuration:{Configured:4s Actual:4s}",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("SampleSensorsCfg:{Configured:{SensorsBitmap:31} Actual:{SensorsBitmap:15}}"), std::string::npos);
  EXPECT_NE(text.find("MotionDetectionCfg:{Configured:{ActivityThreshold:0 "), std::string::npos);
  const std::string tail = " WorkMode:{Configured:0 Actual:0}}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

}  // namespace
}  // namespace tyvo::acquisition
