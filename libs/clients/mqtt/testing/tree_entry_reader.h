// The queue entry read through a whole JSON document tree, as the client read it before it
// had its one-pass reader: what the tests and the fuzz target hold that reader's results to.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "libs/base/base64.h"
#include "libs/base/error.h"
#include "libs/base/text.h"
#include "libs/clients/mqtt/publish_message.h"

namespace tyvo::mqtt::testing {

// Copies a JSON value into `out` when present and not null; false on a type mismatch.
template <typename T>
bool ReadTreeField(const nlohmann::json& object, const char* key, T& out) {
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

inline Result<PublishMessage> DecodeQueueEntryWithTree(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error("mqtt message: invalid JSON");
  if (!json.is_object()) return Error("mqtt message: not a JSON object");
  PublishMessage message;
  std::string data;
  for (const auto& [key, ok] : {std::pair{"data", ReadTreeField(json, "data", data)},
                                std::pair{"topic", ReadTreeField(json, "topic", message.Topic)},
                                std::pair{"newFlowTag", ReadTreeField(json, "newFlowTag", message.NewFlowTag)},
                                std::pair{"Persist", ReadTreeField(json, "Persist", message.Persist)},
                                std::pair{"NoBaseTopic", ReadTreeField(json, "NoBaseTopic", message.NoBaseTopic)}}) {
    if (!ok) return Error(Format("mqtt message: wrong type for %q", key));
  }
  auto bytes = Base64Decode(data);
  if (!bytes) return Error("mqtt message: data is not base64");
  message.Data = std::move(*bytes);
  return message;
}

// Whether two readings of one record agree: the same fields, or the same error.
inline bool SameReading(const Result<PublishMessage>& a, const Result<PublishMessage>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error().message() == b.error().message();
  return a->Data == b->Data && a->Topic == b->Topic && a->NewFlowTag == b->NewFlowTag && a->Persist == b->Persist &&
         a->NoBaseTopic == b->NoBaseTopic;
}

}  // namespace tyvo::mqtt::testing
