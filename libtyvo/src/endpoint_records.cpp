/*
 * Gives each endpoint record a one-line debug text and adds a connection's byte-count reports to
 * an endpoint's counters. Each operator<< builds a temporary DebugStruct and chains one field call
 * per member. The temporary lives until the end of that full expression, so its destructor has
 * written the closing brace before the stream is returned. Nested records and vectors go through
 * the same print overloads, so they nest inline.
 */
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::endpoint {
namespace {

// Writes "Name { a: 1, b: 2 }"; integers narrower than int print as numbers.
class DebugStruct {
 public:
  DebugStruct(std::ostream& out, const char* name) : out_(out) { out_ << name << " {"; }
  // An empty struct closes as "Name {}" and one with fields as "Name { a: 1 }", matching the space
  // that field writes before the first name.
  ~DebugStruct() { out_ << (first_ ? "}" : " }"); }

  template <class T>
  DebugStruct& field(const char* name, const T& value) {
    // Only the first field gets a bare space and each later one gets ", ", so fields a then b give
    // " a: 1, b: 2".
    out_ << (first_ ? " " : ", ") << name << ": ";
    first_ = false;
    print(value);
    return *this;
  }

 private:
  // Exact-type overloads beat the template below, and the cast keeps a uint8_t from printing as a
  // character.
  void print(uint8_t v) { out_ << static_cast<unsigned>(v); }
  void print(bool v) { out_ << (v ? "true" : "false"); }
  void print(const std::string& v) { out_ << '"' << v << '"'; }
  template <class T>
  void print(const std::vector<T>& items) {
    out_ << '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ << ", ";
      print(items[i]);
    }
    out_ << ']';
  }
  template <class T>
  void print(const T& v) {
    out_ << v;
  }

  std::ostream& out_;
  bool first_ = true;
};

}  // namespace

void apply(EndpointStats& stats, const Stat& stat) {
  // Stat has only two alternatives, so anything that is not a BytesReceived is a BytesSent. The
  // 32-bit count is added to both the connection counter and the lifetime counter.
  if (const auto* received = std::get_if<BytesReceived>(&stat)) {
    stats.add_received(received->count);
  } else {
    stats.add_sent(std::get<BytesSent>(stat).count);
  }
}

std::ostream& operator<<(std::ostream& out, const Revision& r) {
  DebugStruct(out, "Revision")
      .field("name", r.name)
      .field("hw_revision", r.hw_revision)
      .field("fw_version", r.fw_version);
  return out;
}

std::ostream& operator<<(std::ostream& out, const SensorInfo& s) {
  DebugStruct(out, "SensorInfo").field("num", s.num).field("sensor_type", s.sensor_type).field("axis", s.axis);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EndpointInfo& i) {
  DebugStruct(out, "EndpointInfo")
      .field("uuid", i.uuid)
      .field("name", i.name)
      .field("endpoint_type", i.endpoint_type)
      .field("revision", i.revision)
      .field("sensors", i.sensors)
      .field("driver_version", i.driver_version);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EndpointStatus& s) {
  DebugStruct(out, "EndpointStatus")
      .field("battery_mv", s.battery_mv)
      .field("uptime_sec", s.uptime_sec)
      .field("temperature", s.temperature);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EndpointCfgResult& c) {
  DebugStruct(out, "EndpointCfgResult").field("result", c.result).field("status", c.status);
  return out;
}

std::ostream& operator<<(std::ostream& out, const EndpointLogEventResult& e) {
  DebugStruct(out, "EndpointLogEventResult")
      .field("event_id", e.event_id)
      .field("timestamp_ms", e.timestamp_ms)
      .field("event_status", e.event_status)
      .field("data", e.data)
      .field("status", e.status)
      .field("cmd_error", e.cmd_error);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Sample& s) {
  DebugStruct(out, "Sample")
      .field("timestamp", s.timestamp)
      .field("sensor", s.sensor)
      .field("freq", s.freq)
      .field("temperature_celsius", s.temperature_celsius)
      .field("overflow", s.overflow)
      .field("underrun", s.underrun)
      .field("status", s.status)
      .field("data", s.data);
  return out;
}

std::ostream& operator<<(std::ostream& out, const WorkMode& w) {
  DebugStruct(out, "WorkMode").field("work_mode", w.work_mode).field("status", w.status);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProdLifeCycle& p) {
  DebugStruct(out, "ProdLifeCycle").field("stage", p.stage).field("success", p.success);
  return out;
}

}  // namespace tyvo::endpoint
