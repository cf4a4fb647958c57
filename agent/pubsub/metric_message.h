// Metrics on the bus (type 6, topic 2) and their StatsD rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "agent/pubsub/message.h"

namespace tyvo::pubsub {

// A metric's value: a text (such as "+1"), an integer or a floating-point number.
using MetricValue = std::variant<std::int64_t, std::uint64_t, float, double, std::string>;

// The value's default text form: texts as they are, integers in decimal, floating-point
// numbers in their shortest exact decimal form.
std::string MetricValueText(const MetricValue& value);

struct MetricFields {
  std::string component;
  std::string what;
  std::string mtype;  // "gauge", "timer", "timestamp", ...
  std::string unit;
  MetricValue value;
  std::vector<std::string> tags;  // each "key=value"
};

struct MetricMessage final : Message, MetricFields {
  MetricMessage() = default;
  explicit MetricMessage(MetricFields fields) : MetricFields(std::move(fields)) {}

  // "component=%s,what=%s,mtype=%s,unit=%s[,tags...],value=%v"
  std::string String() const override;
  MessageType Type() const override { return message_type::kMetric; }
};

// Any integer, floating-point number or text as a metric value.
template <typename V>
MetricValue ToMetricValue(V value) {
  if constexpr (std::is_same_v<V, bool>) {
    static_assert(sizeof(V) == 0, "a metric value is a number or a text");
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return value;
  } else {
    return std::string(value);
  }
}

// Builds a metric; every component makes its metrics with it.
template <typename V, typename... Tags>
std::shared_ptr<const MetricMessage> NewMetricMessage(std::string component, std::string what, std::string mtype,
                                                      std::string unit, V value, Tags... tags) {
  return std::make_shared<const MetricMessage>(MetricFields{std::move(component), std::move(what), std::move(mtype),
                                                            std::move(unit), ToMetricValue(std::move(value)),
                                                            std::vector<std::string>{std::string(tags)...}});
}

// The same fields rendered as one StatsD datagram, without a final line feed:
// component.what[.tag values]:value|g, |ms, |c or |kv; a negative gauge is preceded by
// "name:0|g" and a line feed (StatsD would otherwise read it as a decrement).
struct StatsdMetricMessage final : Message, MetricFields {
  explicit StatsdMetricMessage(const MetricFields& fields) : MetricFields(fields) {}

  std::string String() const override;
  MessageType Type() const override { return message_type::kMetric; }
};

}  // namespace tyvo::pubsub
