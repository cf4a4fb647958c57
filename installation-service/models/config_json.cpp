// JSON form of the installation configuration.
#include <functional>
#include <string_view>

#include "installation-service/models/config.h"
#include "libs/base/text.h"

namespace tyvo::installation {

namespace {

// Lengths must match; then each byte is compared after folding only ASCII A–Z to lower case, so
// "CONNECTIONMODE" matches "connectionMode" while any other byte, including non-ASCII ones, must
// be identical.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Names a JSON value's kind for error messages; signed, unsigned and floating values, and any
// other kind not listed, all report as "number".
std::string_view KindOf(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

// For example, a number under "connectionMode" yields "json: cannot unmarshal number into field
// connectionMode of type string".
Error WrongKind(const Json& json, std::string_view field, std::string_view type) {
  return Error(Format("json: cannot unmarshal %s into field %s of type %s", KindOf(json), field, type));
}

// One field of a record: its JSON key and how a JSON value is stored into it.
template <typename Record>
struct Field {
  // Compared with the JSON key ignoring ASCII case; its own spelling is what goes into error
  // paths.
  std::string_view key;
  // Stores one JSON value into its member of the record; the path names the field in an error.
  std::function<Error(const Json&, Record&, const std::string& path)> decode;
};

// Null returns before touching `out`, so a null key keeps whatever the field held, the default
// empty text in a fresh record.
Error DecodeText(const Json& json, std::string& out, const std::string& path) {
  if (json.is_null()) return Error();
  if (!json.is_string()) return WrongKind(json, path, "string");
  out = json.get<std::string>();
  return Error();
}

// Unlike DecodeText, null actively resets the field to absent; any other value must be a string.
Error DecodeOptionalText(const Json& json, std::optional<std::string>& out, const std::string& path) {
  if (json.is_null()) {
    out.reset();
    return Error();
  }
  std::string text;
  if (Error error = DecodeText(json, text, path); !error.ok()) return error;
  out = std::move(text);
  return Error();
}

Error DecodeFlag(const Json& json, bool& out, const std::string& path) {
  if (json.is_null()) return Error();
  if (!json.is_boolean()) return WrongKind(json, path, "bool");
  out = json.get<bool>();
  return Error();
}

// Null leaves the default 0 in place.
Error DecodeUnsigned(const Json& json, std::uint64_t& out, const std::string& path) {
  if (json.is_null()) return Error();
  // nlohmann parses a non-negative integer literal as unsigned, so this branch covers 0 through
  // UINT64_MAX, e.g. 18446744073709551615.
  if (json.is_number_unsigned()) {
    out = json.get<std::uint64_t>();
    return Error();
  }
  // A signed integer is taken only when not negative; -1 and any floating value such as 1.5 fall
  // through to the error.
  if (json.is_number_integer() && json.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(json.get<std::int64_t>());
    return Error();
  }
  return WrongKind(json, path, "uint64");
}

// An empty path means the top-level Config, which is named "Config" in its kind error. JSON keys
// are walked in the object's order and each is matched against the fields; a key with no matching
// field is skipped. Two keys differing only in case each decode into the same field in turn.
template <typename Record>
Error DecodeRecord(const Json& json, Record& out, const std::string& path, const std::vector<Field<Record>>& fields) {
  if (json.is_null()) return Error();
  if (!json.is_object()) return WrongKind(json, path.empty() ? "Config" : path, "object");
  for (const auto& [key, value] : json.items()) {
    for (const Field<Record>& field : fields) {
      if (!SameIgnoringCase(key, field.key)) continue;
      // Built from the field's spelling, not the key's, so "SSID" inside "WifiSettings" errors as
      // "wifiSettings.ssid".
      std::string field_path = path.empty() ? std::string(field.key) : path + "." + std::string(field.key);
      // The first error stops decoding; Decode then returns only the error, discarding the partly
      // filled record.
      if (Error error = field.decode(value, out, field_path); !error.ok()) return error;
      break;
    }
  }
  return Error();
}

// Captures the member pointer so one generic lambda serves any text field of any record.
template <typename Record, typename Member>
Field<Record> TextField(std::string_view key, Member Record::*member) {
  return {key, [member](const Json& j, Record& r, const std::string& p) { return DecodeText(j, r.*member, p); }};
}

template <typename Record>
Field<Record> OptionalTextField(std::string_view key, std::optional<std::string> Record::*member) {
  return {key,
          [member](const Json& j, Record& r, const std::string& p) { return DecodeOptionalText(j, r.*member, p); }};
}

template <typename Record>
Field<Record> UnsignedField(std::string_view key, std::uint64_t Record::*member) {
  return {key, [member](const Json& j, Record& r, const std::string& p) { return DecodeUnsigned(j, r.*member, p); }};
}

// Shared by three Config members; as a function-local static it outlives the lambdas in
// RecordField that hold it by reference.
const std::vector<Field<ServiceSettings>>& ServiceFields() {
  static const std::vector<Field<ServiceSettings>> fields = {TextField("url", &ServiceSettings::Url),
                                                             TextField("token", &ServiceSettings::Token)};
  return fields;
}

// Decodes into the member already in the Config, so null or missing keys inside keep its defaults.
// `fields` is captured by reference and must outlive the returned Field.
template <typename Record>
Field<Config> RecordField(std::string_view key, Record Config::*member, const std::vector<Field<Record>>& fields) {
  return {key, [member, &fields](const Json& j, Config& c, const std::string& p) {
            return DecodeRecord(j, c.*member, p, fields);
          }};
}

// Null resets the member to absent. Any other value is decoded into a fresh record that is stored
// only on success, so an empty object gives a present record with every part at its default.
template <typename Record>
Field<Config> OptionalRecordField(std::string_view key, std::optional<Record> Config::*member,
                                  const std::vector<Field<Record>>& fields) {
  return {key, [member, &fields](const Json& j, Config& c, const std::string& p) {
            if (j.is_null()) {
              (c.*member).reset();
              return Error();
            }
            Record record;
            if (Error error = DecodeRecord(j, record, p, fields); !error.ok()) return error;
            c.*member = std::move(record);
            return Error();
          }};
}

// Null resets the list to absent, which differs from an empty array giving a present empty list.
Error DecodeEndpoints(const Json& json, Config& config, const std::string& path) {
  if (json.is_null()) {
    config.Endpoints.reset();
    return Error();
  }
  if (!json.is_array()) return WrongKind(json, path, "[]string");
  std::vector<std::string> endpoints;
  for (const Json& item : json) {
    endpoints.emplace_back();
    // Item errors use the list's path without an index. A null item passes DecodeText untouched
    // and leaves an empty string in the list.
    if (Error error = DecodeText(item, endpoints.back(), path); !error.ok()) return error;
  }
  config.Endpoints = std::move(endpoints);
  return Error();
}

// The static tables are built once on the first call, and C++ makes that initialisation
// thread-safe. The cellular flag uses its own lambda because no helper exists for bool fields.
const std::vector<Field<Config>>& ConfigFields() {
  static const std::vector<Field<WifiSettings>> wifi = {TextField("ssid", &WifiSettings::Ssid),
                                                        TextField("password", &WifiSettings::Password)};
  static const std::vector<Field<CellularSettings>> cellular = {
      TextField("apn", &CellularSettings::Apn),
      {"homeOnlyMtu",
       [](const Json& j, CellularSettings& r, const std::string& p) { return DecodeFlag(j, r.GsmHomeOnly, p); }}};
  static const std::vector<Field<SamplingSettings>> sampling = {
      UnsignedField("frequency", &SamplingSettings::Frequency), UnsignedField("duration", &SamplingSettings::Duration),
      UnsignedField("interval", &SamplingSettings::Interval), UnsignedField("epclock", &SamplingSettings::EPClock)};
  static const std::vector<Field<OtaSettings>> ota = {
      TextField("url", &OtaSettings::Url), TextField("token", &OtaSettings::Token),
      TextField("pollFrequency", &OtaSettings::PollFrequency),
      TextField("distributionChannel", &OtaSettings::DistributionChannel)};
  static const std::vector<Field<IotMqttSettings>> mqtt = {
      OptionalTextField("brokerUri", &IotMqttSettings::BrokerUri),
      OptionalTextField("googleProjectId", &IotMqttSettings::GoogleProjectId),
      OptionalTextField("googleIotRegistry", &IotMqttSettings::GoogleIotRegistry)};
  static const std::vector<Field<IotServiceSettings>> service = {OptionalTextField("url", &IotServiceSettings::Url)};
  static const std::vector<Field<Config>> fields = {
      TextField("connectionMode", &Config::ConnectionMode),
      RecordField("wifiSettings", &Config::WifiSettings, wifi),
      RecordField("cellularSettings", &Config::CellularSettings, cellular),
      {"endpoints", DecodeEndpoints},
      TextField("nodeId", &Config::NodeId),
      RecordField("samplingSettings", &Config::SamplingSettings, sampling),
      RecordField("adapterSettings", &Config::AdapterSettings, ServiceFields()),
      RecordField("otaSettings", &Config::OtaSettings, ota),
      RecordField("trackingSettings", &Config::TrackingSettings, ServiceFields()),
      RecordField("iotDispatcherSettings", &Config::IotDispatcherSettings, ServiceFields()),
      OptionalRecordField("iotMqttSettings", &Config::IotMqttSettings, mqtt),
      OptionalRecordField("iotServiceSettings", &Config::IotServiceSettings, service),
  };
  return fields;
}

// Absent text is written as null so DecodeOptionalText reads it back as absent rather than empty.
Json OptionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json Service(const ServiceSettings& s) { return Json{{"url", s.Url}, {"token", s.Token}}; }

}  // namespace

// Starts from a default Config, so a null document or one with no known keys decodes to the empty
// configuration.
Result<Config> Config::Decode(const Json& json) {
  Config config;
  if (Error error = DecodeRecord(json, config, "", ConfigFields()); !error.ok()) return error;
  return config;
}

// ordered_json keeps insertion order, so keys come out exactly in this order, which the encoding
// test pins. Every key is written, even when empty.
Json Config::Encode() const {
  Json json;
  json["connectionMode"] = ConnectionMode;
  json["wifiSettings"] = Json{{"ssid", WifiSettings.Ssid}, {"password", WifiSettings.Password}};
  json["cellularSettings"] = Json{{"apn", CellularSettings.Apn}, {"homeOnlyMtu", CellularSettings.GsmHomeOnly}};
  // Absent becomes null and an empty list becomes [], keeping the two apart when decoded again.
  json["endpoints"] = Endpoints ? Json(*Endpoints) : Json(nullptr);
  json["nodeId"] = NodeId;
  json["samplingSettings"] = Json{{"frequency", SamplingSettings.Frequency},
                                  {"duration", SamplingSettings.Duration},
                                  {"interval", SamplingSettings.Interval},
                                  {"epclock", SamplingSettings.EPClock}};
  json["adapterSettings"] = Service(AdapterSettings);
  json["otaSettings"] = Json{{"url", OtaSettings.Url},
                             {"token", OtaSettings.Token},
                             {"pollFrequency", OtaSettings.PollFrequency},
                             {"distributionChannel", OtaSettings.DistributionChannel}};
  json["trackingSettings"] = Service(TrackingSettings);
  json["iotDispatcherSettings"] = Service(IotDispatcherSettings);
  json["iotMqttSettings"] = IotMqttSettings
                                ? Json{{"brokerUri", OptionalText(IotMqttSettings->BrokerUri)},
                                       {"googleProjectId", OptionalText(IotMqttSettings->GoogleProjectId)},
                                       {"googleIotRegistry", OptionalText(IotMqttSettings->GoogleIotRegistry)}}
                                : Json(nullptr);
  json["iotServiceSettings"] =
      IotServiceSettings ? Json{{"url", OptionalText(IotServiceSettings->Url)}} : Json(nullptr);
  return json;
}

}  // namespace tyvo::installation
