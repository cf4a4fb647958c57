/*
 * Checks that the line form and the StatsD form of the same MetricFields match for each case. It
 * also checks that NewMetricMessage takes any number of tags and any integer, floating-point or
 * text value.
 */
#include "agent/pubsub/metric_message.h"

#include <gtest/gtest.h>

namespace tyvo::pubsub {
namespace {

struct Case {
  const char* name;
  MetricFields fields;
  const char* text;    // MetricMessage::String
  const char* statsd;  // StatsdMetricMessage::String
};

TEST(MetricMessageTest, TextAndStatsdForms) {
  // The cases cover the edges of both renderings: the full uint64 maximum, a double large enough
  // for exponent form ("1e+21"), a 32-bit float and tags that the StatsD form must skip.
  const Case cases[] = {
      {"text value",
       {"app", "respawns", "gauge", "event", std::string("+1"), {}},
       "component=app,what=respawns,mtype=gauge,unit=event,value=+1",
       "app.respawns:+1|g"},
      {"tag with colons",
       {"poller", "ep_consumed_samples", "gauge", "", std::int64_t{1}, {"ep=AA:BB:CC:DD:EE:FF"}},
       "component=poller,what=ep_consumed_samples,mtype=gauge,unit=,ep=AA:BB:CC:DD:EE:FF,value=1",
       "poller.ep_consumed_samples.AA_BB_CC_DD_EE_FF:1|g"},
      {"negative gauge",
       {"c", "w", "gauge", "u", std::int64_t{-3}, {}},
       "component=c,what=w,mtype=gauge,unit=u,value=-3",
       "c.w:0|g\nc.w:-3|g"},
      {"negative float gauge",
       {"c", "w", "gauge", "u", -0.5, {}},
       "component=c,what=w,mtype=gauge,unit=u,value=-0.5",
       "c.w:0|g\nc.w:-0.5|g"},
      {"negative timer has no reset line",
       {"c", "w", "timer", "ms", std::int64_t{-3}, {}},
       "component=c,what=w,mtype=timer,unit=ms,value=-3",
       "c.w:-3|ms"},
      {"counter",
       {"c", "w", "counter", "", std::uint64_t{18446744073709551615u}, {}},
       "component=c,what=w,mtype=counter,unit=,value=18446744073709551615",
       "c.w:18446744073709551615|c"},
      {"timestamp is kv",
       {"c", "w", "timestamp", "s", std::int64_t{1700000000}, {}},
       "component=c,what=w,mtype=timestamp,unit=s,value=1700000000",
       "c.w:1700000000|kv"},
      {"32-bit float keeps its short form",
       {"c", "w", "gauge", "", 0.1f, {}},
       "component=c,what=w,mtype=gauge,unit=,value=0.1",
       "c.w:0.1|g"},
      {"bad tags are skipped",
       {"c", "w", "gauge", "", 2.5, {"plain", "a=b=c", "k=v", "e="}},
       "component=c,what=w,mtype=gauge,unit=,plain,a=b=c,k=v,e=,value=2.5",
       "c.w.v.:2.5|g"},
      {"large float",
       {"c", "w", "gauge", "", 1e21, {}},
       "component=c,what=w,mtype=gauge,unit=,value=1e+21",
       "c.w:1e+21|g"},
  };
  // Both message types are built from the same fields, so each case tests the two String functions
  // side by side.
  for (const Case& c : cases) {
    EXPECT_EQ(MetricMessage(c.fields).String(), c.text) << c.name;
    EXPECT_EQ(StatsdMetricMessage(c.fields).String(), c.statsd) << c.name;
  }
}

TEST(MetricMessageTest, NewMetricMessageTakesAnyNumberOfTags) {
  auto plain = NewMetricMessage("app", "respawns", "gauge", "event", std::string("+1"));
  EXPECT_TRUE(plain->tags.empty());
  // 6 is the metric type number.
  EXPECT_EQ(plain->Type(), 6);
  // The int 1 goes through the signed branch to int64. The tags mix a C string and a std::string,
  // and each is turned into a std::string.
  auto tagged = NewMetricMessage("a", "b", "gauge", "", 1, "x=1", std::string("y=2"));
  EXPECT_EQ(tagged->tags, (std::vector<std::string>{"x=1", "y=2"}));
  // Whatever integer, floating-point or text type the caller has.
  EXPECT_EQ(NewMetricMessage("a", "b", "gauge", "", 7u)->String(), "component=a,what=b,mtype=gauge,unit=,value=7");
  EXPECT_EQ(NewMetricMessage("a", "b", "gauge", "", std::int16_t{-2})->String(),
            "component=a,what=b,mtype=gauge,unit=,value=-2");
  EXPECT_EQ(NewMetricMessage("a", "b", "timer", "ms", 0.25f)->String(),
            "component=a,what=b,mtype=timer,unit=ms,value=0.25");
  EXPECT_EQ(NewMetricMessage("a", "b", "gauge", "", "+1")->String(), "component=a,what=b,mtype=gauge,unit=,value=+1");
}

}  // namespace
}  // namespace tyvo::pubsub
