/*
 * Renders metric records as text in two ways: a key=value line for MetricMessage and a StatsD
 * datagram for StatsdMetricMessage. Both take the value's text from MetricValueText. The StatsD
 * path joins the name with single-'=' tag values, maps the metric type to a kind suffix and, for a
 * gauge below zero, puts a zero line first.
 */
#include "agent/pubsub/metric_message.h"

#include <charconv>
#include <cstdlib>

#include "libs/base/text.h"

namespace tyvo::pubsub {
namespace {

// The StatsD kind suffix of a metric type.
const char* KindSuffix(const std::string& mtype) {
  if (mtype == "gauge") return "g";
  if (mtype == "timer") return "ms";
  if (mtype == "counter") return "c";
  // Any other type, "timestamp" included, becomes "kv".
  return "kv";
}

bool IsNegative(const MetricValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i < 0;
  if (const auto* f = std::get_if<float>(&value)) return *f < 0;
  if (const auto* d = std::get_if<double>(&value)) return *d < 0;
  // Unsigned and text values are never reported as negative.
  return false;
}

}  // namespace

std::string MetricValueText(const MetricValue& value) {
  if (const auto* f = std::get_if<float>(&value)) {
    // The shortest digits of the 32-bit number, printed by the double rules.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, *f).ptr;
    return ToText(std::strtod(std::string(digits, end).c_str(), nullptr));
  }
  return std::visit([](const auto& v) { return ToText(v); }, value);
}

std::string MetricMessage::String() const {
  std::string out = Format("component=%s,what=%s,mtype=%s,unit=%s", component, what, mtype, unit);
  for (const auto& tag : tags) out += "," + tag;
  return out + ",value=" + MetricValueText(value);
}

std::string StatsdMetricMessage::String() const {
  std::string name = component + "." + what;
  for (const auto& tag : tags) {
    const auto equals = tag.find('=');
    // Only tags with exactly one '=' contribute. "plain" and "a=b=c" are skipped, while "e=" adds
    // an empty part, giving "c.w.v.".
    if (equals == std::string::npos || tag.find('=', equals + 1) != std::string::npos) continue;
    std::string part = tag.substr(equals + 1);
    for (char& c : part) {
      // A colon separates name and value in a StatsD line, so colons inside a tag value become
      // underscores.
      if (c == ':') c = '_';
    }
    name += "." + part;
  }
  const char* suffix = KindSuffix(mtype);
  std::string out;
  // Only gauges get the zero line; a negative timer is written as is.
  if (std::string_view(suffix) == "g" && IsNegative(value)) out = name + ":0|g\n";
  return out + name + ":" + MetricValueText(value) + "|" + suffix;
}

}  // namespace tyvo::pubsub
