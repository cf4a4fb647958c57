/*
 * Turns JSON payloads into the three remote configuration records, and turns two of them back into
 * JSON. One shared template parses the text and treats a bare null as an empty record. It then
 * requires an object and hands it to the json_fields reader at the root path. Encoding goes
 * through json::ToJson, and the Azure reported traits accept any object and encode as an empty
 * one.
 */
#include "agent/components/configurator/models/remote_config_json.h"

#include "libs/json_fields/json_fields.h"
#include "libs/json_fields/parse.h"

namespace tyvo::configurator::models {

// The reported twin properties take no part beyond being an object.
Error Read(const nlohmann::json& json, const std::string& path, AzureReportedTraits&) {
  // Only the outer type is checked, so arbitrary members inside the reported properties pass. A
  // non-object fails with the path prefix given by the caller.
  return json::RequireObject(json, path);
}
nlohmann::ordered_json ToJson(const AzureReportedTraits&) { return nlohmann::ordered_json::object(); }

namespace {

// Decodes a whole document; null is the empty record.
template <typename Record, typename Fields = Record>
Result<Record> Decode(std::string_view payload) {
  Result<nlohmann::json> parsed = json::Parse(payload);
  // The parser's own text follows this fixed prefix, so callers can only rely on the prefix.
  if (!parsed.ok()) return Error(Format("invalid JSON: %s", parsed.error()));
  Record record;
  // A default-constructed record is returned, so the payload "null" decodes successfully.
  if (parsed->is_null()) return record;
  // "document" is the path shown for a top-level mismatch, e.g. "document: expected an object,
  // found array".
  if (Error error = json::RequireObject(*parsed, "document"); !error.ok()) return error;
  // The empty root path makes member errors read "endpoints[0].endpointNum" with no leading dot.
  // The cast makes the reader fill only the Fields part of Record.
  if (Error error = json::Read(*parsed, "", static_cast<Fields&>(record)); !error.ok()) return error;
  return record;
}

}  // namespace

Result<ConfigurationData> DecodeConfigurationData(std::string_view payload) {
  // Only the ConfigurationDocument fields are read from the payload into the message record.
  return Decode<ConfigurationData, ConfigurationDocument>(payload);
}

Result<CloudConfigurationData> DecodeCloudConfigurationData(std::string_view payload) {
  return Decode<CloudConfigurationData>(payload);
}

Result<AzureTwinProperties> DecodeAzureTwinProperties(std::string_view payload) {
  return Decode<AzureTwinProperties>(payload);
}

nlohmann::ordered_json ToJson(const ConfigurationDocument& document) { return json::ToJson(document); }
nlohmann::ordered_json ToJson(const CloudConfigurationData& data) { return json::ToJson(data); }

}  // namespace tyvo::configurator::models
