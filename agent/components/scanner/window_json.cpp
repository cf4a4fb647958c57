/*
 * Converts a window to and from the stored JSON object, and renders its results both as the
 * published array and as one line of text. Decoding is lenient. It merges into the caller's
 * window, skips fields of the wrong type, and drops only entries with a non-finite mean or a
 * negative count. It reports the first problem while keeping everything else that decoded.
 */
#include "agent/components/scanner/window_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "libs/base/text.h"
#include "libs/json_fields/parse.h"
#include "libs/json_fields/write.h"

namespace tyvo::scanner {
namespace {

using nlohmann::ordered_json;

// The zero time, outside the range of the RFC 3339 reader: no start time.
constexpr const char* kZeroTimeText = "0001-01-01T00:00:00Z";

// A 32-bit float as JSON in its own shortest form ("-53.333332", not the double's digits).
ordered_json FloatJson(float value) {
  // to_chars without a precision writes the shortest text that reads back as the same float, and
  // strtod turns that text into the double the JSON holds.
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

// The mean as a whole number, truncated toward zero (bounded for a mean from a stored window).
std::int64_t Truncated(float value) {
  // Non-finite means become 0. Others are cut toward zero, so -60.7 gives -60, and are clamped to
  // ±9.2e18, inside the 64-bit range, before the cast.
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = 9.2e18;
  double truncated = std::trunc(static_cast<double>(value));
  if (truncated > kLimit) return static_cast<std::int64_t>(kLimit);
  if (truncated < -kLimit) return static_cast<std::int64_t>(-kLimit);
  return static_cast<std::int64_t>(truncated);
}

// Remembers the first decoding problem.
struct Problems {
  // Later problems are dropped; the first one is what DecodeWindow returns.
  Error first;
  void Add(std::string text) {
    if (first.ok()) first = Error(std::move(text));
  }
};

template <typename T>
bool TakeInteger(const ordered_json& object, const char* key, T& out, Problems& problems) {
  auto it = object.find(key);
  // A missing or null key keeps the default. Unsigned values above the type's maximum, and
  // non-integers such as 1.5, are reported and leave the field unchanged; the result is true
  // either way.
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer() &&
      (!it->is_number_unsigned() ||
       it->template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    out = it->template get<T>();
    return true;
  }
  problems.Add(Format("cannot decode %s: %s is not a 64-bit integer", key, it->dump()));
  return true;
}

// False when the entry is to be dropped.
bool DecodeEntry(const ordered_json& value, EndpointResults& entry, Problems& problems) {
  // A null entry is kept with every field at its default; a non-object entry is kept the same way
  // but reported.
  if (value.is_null()) return true;
  if (!value.is_object()) {
    problems.Add(Format("cannot decode an entry from %s", value.type_name()));
    return true;
  }
  if (auto it = value.find("Addr"); it != value.end() && !it->is_null()) {
    if (it->is_string()) {
      entry.Addr = it->get<std::string>();
    } else {
      problems.Add(Format("cannot decode Addr from %s", it->type_name()));
    }
  }
  if (auto it = value.find("AverageRssi"); it != value.end() && !it->is_null()) {
    if (!it->is_number()) {
      problems.Add(Format("cannot decode AverageRssi from %s", it->type_name()));
    } else {
      // A value finite as a double can still overflow the float, as 1e39 does; in either case the
      // whole entry is dropped.
      double average = it->get<double>();
      float narrowed = static_cast<float>(average);
      if (!std::isfinite(average) || !std::isfinite(narrowed)) {
        problems.Add(Format("AverageRssi %s is not a finite 32-bit number", it->dump()));
        return false;
      }
      entry.AverageRssi = narrowed;
    }
  }
  TakeInteger(value, "RssiBucketGoodSignal", entry.RssiBucketGoodSignal, problems);
  TakeInteger(value, "RssiBucketMediumSignal", entry.RssiBucketMediumSignal, problems);
  TakeInteger(value, "RssiBucketLowSignal", entry.RssiBucketLowSignal, problems);
  TakeInteger(value, "Timestamp", entry.Timestamp, problems);
  // Counts are checked after all four integers are read, so a negative count drops the entry even
  // when an earlier problem was recorded.
  if (entry.RssiBucketGoodSignal < 0 || entry.RssiBucketMediumSignal < 0 || entry.RssiBucketLowSignal < 0) {
    problems.Add(Format("entry %s has a negative count", entry.Addr));
    return false;
  }
  return true;
}

}  // namespace

std::string EncodeWindow(const WindowContents& window) {
  ordered_json devices = ordered_json::object();
  for (const auto& [address, entry] : window.Devices) {
    devices[address] = ordered_json{{"Addr", entry.Addr},
                                    {"AverageRssi", FloatJson(entry.AverageRssi)},
                                    {"RssiBucketGoodSignal", entry.RssiBucketGoodSignal},
                                    {"RssiBucketMediumSignal", entry.RssiBucketMediumSignal},
                                    {"RssiBucketLowSignal", entry.RssiBucketLowSignal},
                                    {"Timestamp", entry.Timestamp}};
  }
  const timestamp::Timestamp& start = window.StartTime;
  // The zero time is written as a fixed text that DecodeWindow recognizes before parsing. Other
  // times are written in local time with trimmed fractions.
  std::string start_text = start.IsZero() ? kZeroTimeText : FormatRfc3339Local(start.Time(), Fraction::kTrimmed);
  return json::Text(ordered_json{{"NearbyDevices", devices}, {"StartTime", start_text}});
}

Error DecodeWindow(std::string_view text, WindowContents& window) {
  Result<ordered_json> parsed = json::Parse<ordered_json>(text);
  if (!parsed.ok()) return Error(Format("the stored window is not JSON: %s", parsed.error()));
  const ordered_json& json = *parsed;
  // JSON null decodes to success and leaves the window untouched.
  if (json.is_null()) return Error();
  if (!json.is_object()) return Error(Format("cannot decode a window from %s", json.type_name()));
  Problems problems;
  if (auto it = json.find("NearbyDevices"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) {
      problems.Add(Format("cannot decode NearbyDevices from %s", it->type_name()));
    } else {
      for (const auto& [address, value] : it->items()) {
        EndpointResults entry;
        // Entries merge into whatever the window already holds.
        if (DecodeEntry(value, entry, problems)) window.Devices[address] = std::move(entry);
      }
    }
  }
  if (auto it = json.find("StartTime"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) {
      problems.Add(Format("cannot decode StartTime from %s", it->type_name()));
    } else if (it->get<std::string>() == kZeroTimeText) {
      window.StartTime = timestamp::Timestamp();
    } else if (auto parsed = ParseRfc3339(it->get<std::string>()); !parsed.ok()) {
      problems.Add(parsed.error().message());
    } else {
      window.StartTime = timestamp::Timestamp(parsed->time);
    }
  }
  // OK only if nothing was reported; what decoded stays in window either way.
  return problems.first;
}

std::string EncodeResults(const NearbyDevices& devices) {
  ordered_json list = ordered_json::array();
  // One object per address in map order, which is address order; the published rssi is the
  // truncated mean.
  for (const auto& [address, entry] : devices) {
    list.push_back(ordered_json{{"addr", entry.Addr},
                                {"rssi", Truncated(entry.AverageRssi)},
                                {"rssi_bucket_0-50", entry.RssiBucketGoodSignal},
                                {"rssi_bucket_50-75", entry.RssiBucketMediumSignal},
                                {"rssi_bucket_75-100", entry.RssiBucketLowSignal},
                                {"timestamp", entry.Timestamp}});
  }
  return json::Text(list);
}

std::string ResultsText(const NearbyDevices& devices) {
  std::string text = "[";
  for (const auto& [address, entry] : devices) {
    // Entries are separated by single spaces, as in [{AA -60 1 1 1 1800000004}].
    if (text.size() > 1) text += ' ';
    text += Format("{%s %d %d %d %d %d}", entry.Addr, Truncated(entry.AverageRssi), entry.RssiBucketGoodSignal,
                   entry.RssiBucketMediumSignal, entry.RssiBucketLowSignal, entry.Timestamp);
  }
  return text + "]";
}

}  // namespace tyvo::scanner
