/*
 * Stores samples and the packer's index as CBOR and reads them back. Every field is checked
 * against the type it fills, and any exception from parsing or checking becomes an error Result.
 * Sample keys are a fixed prefix and a zero-padded sequence, so stored keys sort in sequence order
 * and a key's sequence can be read back from it.
 */
#include "agent/components/packer/saved_state.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "libs/base/text.h"

namespace tyvo::packer {
namespace {

using nlohmann::json;

constexpr std::string_view kSamplePrefix = "sample.";

// Numbers are taken only when they fit the field: a cast of one that does not is undefined.
template <typename T>
T Int(const json& j) {
  if (!j.is_number_integer()) throw std::invalid_argument("not an integer");
  // Example for uint8_t: 300 is above the maximum and -1 below the minimum 0, so both throw rather
  // than wrap.
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw std::out_of_range("integer out of range");
    return static_cast<T>(v);
  }
  const auto v = j.get<std::int64_t>();
  // Positive values are compared as unsigned, so the check stays correct when T is unsigned and
  // narrower than int64.
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    throw std::out_of_range("integer out of range");
  }
  return static_cast<T>(v);
}

float Float(const json& j) {
  if (!j.is_number()) throw std::invalid_argument("not a number");
  const double v = j.get<double>();
  // Only finite values beyond float's range are refused, so 1e39 throws while infinity and NaN
  // pass through.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    throw std::out_of_range("float out of range");
  return static_cast<float>(v);
}

std::int64_t Nanos(TimePoint t) { return t.time_since_epoch().count(); }
TimePoint FromNanos(const json& j) { return TimePoint(Duration(Int<std::int64_t>(j))); }

json TimestampJson(const timestamp::Timestamp& t) {
  // A zero timestamp is saved as null, and TimestampFrom turns null back into a default Timestamp.
  if (t.IsZero()) return nullptr;
  return json::array({t.Unix(), t.Nanosecond()});
}
timestamp::Timestamp TimestampFrom(const json& j) {
  if (j.is_null()) return timestamp::Timestamp();
  const std::int32_t nanos = Int<std::int32_t>(j.at(1));
  // Nanoseconds must lie in [0, 1e9); 1'000'000'000 itself is refused.
  if (nanos < 0 || nanos >= 1'000'000'000) throw std::out_of_range("nanoseconds out of range");
  return timestamp::Timestamp::FromUnix(Int<std::int64_t>(j.at(0)), nanos);
}

json InfoJson(const acquisition::EndpointInfo& info) {
  json revisions = json::array();
  // Revisions and sensors are positional arrays, so InfoFrom must read the same element order.
  for (const auto& r : info.Revisions) revisions.push_back({r.Name, r.HWRevision, r.FWVersion});
  json sensors = json::array();
  for (const auto& s : info.Sensors) sensors.push_back({s.Num, s.Type.code, s.Axis.code});
  return {{"uuid", info.UUID},      {"name", info.Name},  {"type", info.Type},
          {"revisions", revisions}, {"sensors", sensors}, {"driver", info.DriverVersion}};
}
acquisition::EndpointInfo InfoFrom(const json& j) {
  acquisition::EndpointInfo info;
  info.UUID = j.at("uuid").get<std::string>();
  info.Name = j.at("name").get<std::string>();
  info.Type = j.at("type").get<std::string>();
  for (const json& r : j.at("revisions")) {
    info.Revisions.push_back({r.at(0).get<std::string>(), r.at(1).get<std::string>(), r.at(2).get<std::string>()});
  }
  for (const json& s : j.at("sensors")) {
    info.Sensors.push_back({Int<int>(s.at(0)), {Int<std::uint8_t>(s.at(1))}, {Int<std::uint8_t>(s.at(2))}});
  }
  info.DriverVersion = j.at("driver").get<std::string>();
  return info;
}

json KeyJson(const BucketKey& key) { return json::array({key.EndpointId, Nanos(key.Timestamp)}); }
BucketKey KeyFrom(const json& j) { return BucketKey{j.at(0).get<std::string>(), FromNanos(j.at(1))}; }

// CBOR rather than JSON text: texts from endpoints need not be UTF-8, and sample data is bytes.
std::string Cbor(const json& j) {
  std::string out;
  json::to_cbor(j, out);
  return out;
}

// Reads CBOR and runs a decoder over it; bytes that are no CBOR, or a shape the decoder does
// not expect, are an error. The reader throws for some damage (an excessive array size) even
// when asked not to, so it runs inside the try too.
template <typename T, typename F>
Result<T> Decoded(std::string_view bytes, std::string_view what, F&& decode) {
  try {
    // Strict parsing refuses trailing bytes. With exceptions off, a failed parse yields a
    // discarded value instead of throwing.
    const json parsed = json::from_cbor(bytes.begin(), bytes.end(), true, false);
    if (parsed.is_discarded()) return Error(Format("%s is not readable", what));
    return decode(parsed);
  } catch (const std::exception& e) {
    return Error(Format("%s: %s", what, e.what()));
  }
}

}  // namespace

// The sequence is zero-padded to twenty digits, enough for any uint64_t, so text order equals
// numeric order.
std::string SampleKey(std::uint64_t sequence) { return Format("%s%020d", kSamplePrefix, sequence); }

std::optional<std::uint64_t> SampleSequence(std::string_view key) {
  if (!key.starts_with(kSamplePrefix)) return std::nullopt;
  const std::string_view digits = key.substr(kSamplePrefix.size());
  std::uint64_t sequence = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  // Only exactly twenty digits and nothing else are taken. Example: "sample.7" and digits that
  // overflow uint64_t both give nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != 20) return std::nullopt;
  return sequence;
}

std::string EncodeSample(const acquisition::SampleWrapper& wrapper) {
  const acquisition::Sample& s = *wrapper.Sample;
  // Fields are stored by name, and DecodeSample requires each of them.
  json j = {{"sensor", s.Sensor},
            {"type", s.Type.code},
            {"time", TimestampJson(s.Time)},
            {"freq", s.Freq},
            {"temperature", s.Temperature},
            {"data", json::binary(std::vector<std::uint8_t>(s.Data.begin(), s.Data.end()))},
            {"metadata", {s.Metadata.Overflow, s.Metadata.Underrun, s.Metadata.Bist}},
            {"endpoint", wrapper.EndpointId},
            {"info", wrapper.EndpointInfo ? InfoJson(*wrapper.EndpointInfo) : json(nullptr)},
            {"collected", TimestampJson(wrapper.CollectionTime)}};
  return Cbor(j);
}

Result<SampleRecord> DecodeSample(std::string_view bytes) {
  return Decoded<SampleRecord>(bytes, "stored sample", [](const json& j) {
    SampleRecord r;
    r.sample.Sensor = Int<int>(j.at("sensor"));
    r.sample.Type.code = Int<std::uint8_t>(j.at("type"));
    r.sample.Time = TimestampFrom(j.at("time"));
    r.sample.Freq = Float(j.at("freq"));
    r.sample.Temperature = Float(j.at("temperature"));
    // get_binary throws for a non-binary value, which Decoded turns into an error.
    const auto& data = j.at("data").get_binary();
    r.sample.Data.assign(data.begin(), data.end());
    const json& m = j.at("metadata");
    r.sample.Metadata = {Int<int>(m.at(0)), Int<int>(m.at(1)), Int<int>(m.at(2))};
    r.endpoint_id = j.at("endpoint").get<std::string>();
    // A null info leaves r.info empty, matching a wrapper saved without endpoint information.
    if (!j.at("info").is_null()) r.info = InfoFrom(j.at("info"));
    r.collection_time = TimestampFrom(j.at("collected"));
    return r;
  });
}

std::string EncodeIndex(const SavedIndex& index) {
  json groups = json::array();
  for (const SavedGroup& g : index.groups) {
    json keys = json::array();
    for (const BucketKey& k : g.keys) keys.push_back(KeyJson(k));
    groups.push_back({{"time", Nanos(g.time)}, {"keys", keys}});
  }
  json buckets = json::array();
  for (const SavedBucket& b : index.buckets) {
    json samples = json::array();
    // Each held sample is saved as sensor number, sensor type and the storage key it sits under.
    for (const auto& [sensor, key] : b.samples) samples.push_back({sensor.SensorNum, sensor.SensorType, key});
    buckets.push_back({{"key", KeyJson(b.key)},
                       {"timeout", b.timeout.count()},
                       {"expiration", Nanos(b.expiration)},
                       {"samples", samples}});
  }
  // The index holds groups, buckets with their sample keys, and the released list.
  return Cbor(json{{"groups", groups}, {"buckets", buckets}, {"released", index.released}});
}

Result<SavedIndex> DecodeIndex(std::string_view bytes) {
  return Decoded<SavedIndex>(bytes, "packer index", [](const json& j) {
    SavedIndex index;
    for (const json& g : j.at("groups")) {
      SavedGroup group{FromNanos(g.at("time")), {}};
      for (const json& k : g.at("keys")) group.keys.push_back(KeyFrom(k));
      index.groups.push_back(std::move(group));
    }
    for (const json& b : j.at("buckets")) {
      SavedBucket bucket{
          KeyFrom(b.at("key")), Duration(Int<std::int64_t>(b.at("timeout"))), FromNanos(b.at("expiration")), {}};
      for (const json& s : b.at("samples")) {
        // A duplicate sensor in a saved bucket keeps the last key read for it.
        bucket.samples[SensorKey{Int<int>(s.at(0)), Int<std::uint8_t>(s.at(1))}] = s.at(2).get<std::string>();
      }
      index.buckets.push_back(std::move(bucket));
    }
    // The released list must be an array of strings, or the whole index is an error.
    index.released = j.at("released").get<std::vector<std::string>>();
    return index;
  });
}

}  // namespace tyvo::packer
