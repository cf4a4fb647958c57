#include "libs/clients/mqtt/publish_message.h"

#include <nlohmann/json.hpp>

#include "libs/base/base64.h"
#include "libs/base/text.h"

namespace tyvo::mqtt {
namespace {

// Copies a JSON value into `out` when present and not null; false on a type mismatch.
template <typename T>
bool ReadField(const nlohmann::json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

std::string EncodeQueueEntry(const PublishMessage& message) {
  nlohmann::ordered_json json{{"data", Base64Encode(message.Data)}, {"topic", message.Topic}};
  if (message.NewFlowTag) json["newFlowTag"] = true;
  json["Persist"] = message.Persist;
  json["NoBaseTopic"] = message.NoBaseTopic;
  // A topic that is not UTF-8 gets U+FFFD in place of failing.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<PublishMessage> DecodeQueueEntry(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error("mqtt message: invalid JSON");
  if (!json.is_object()) return Error("mqtt message: not a JSON object");
  PublishMessage message;
  std::string data;
  for (const auto& [key, ok] :
       {std::pair{"data", ReadField(json, "data", data)}, std::pair{"topic", ReadField(json, "topic", message.Topic)},
        std::pair{"newFlowTag", ReadField(json, "newFlowTag", message.NewFlowTag)},
        std::pair{"Persist", ReadField(json, "Persist", message.Persist)},
        std::pair{"NoBaseTopic", ReadField(json, "NoBaseTopic", message.NoBaseTopic)}}) {
    if (!ok) return Error(Format("mqtt message: wrong type for %q", key));
  }
  auto bytes = Base64Decode(data);
  if (!bytes) return Error("mqtt message: data is not base64");
  message.Data = std::move(*bytes);
  return message;
}

namespace {

// Whether the topic holds a match of "/devices/.*/.*" ("." being any byte but a line feed),
// checked by hand: std::regex recurses per byte and a long topic would exhaust the stack.
bool IsLegacyTopic(std::string_view topic) {
  constexpr std::string_view kMarker = "/devices/";
  for (auto at = topic.find(kMarker); at != std::string_view::npos;) {
    auto i = at + kMarker.size();
    for (; i < topic.size() && topic[i] != '\n'; ++i) {
      if (topic[i] == '/') return true;
    }
    // No "/" before the line feed at i: no marker before it can match either.
    at = topic.find(kMarker, i);
  }
  return false;
}

}  // namespace

Result<std::string> MigrateOldFlowTopic(std::string_view topic) {
  const std::string text(topic);
  if (!IsLegacyTopic(text)) return Error(Format("unable to migrate legacy mqtt message: [%s]", text));
  // Pieces after every "/": "" "devices" "<id>" "<rest>..."; the first three go.
  std::size_t cut = 0;
  for (int piece = 0; piece < 3; ++piece) cut = text.find('/', cut) + 1;
  return text.substr(cut);
}

}  // namespace tyvo::mqtt
