/*
 * Gives each section its typed message from the context, and writes keys into the new local
 * configuration so that the first failure stops every later write. Both accessors share MessageAs,
 * which differs only in the expected type and class.
 */
#include "agent/components/configurator/sections/section_kit.h"

#include "libs/base/text.h"

namespace tyvo::configurator {

namespace {

template <typename Record>
Result<const Record*> MessageAs(const Context& context, pubsub::MessageType type) {
  const pubsub::MessagePtr& message = context.GetNewRemoteConf();
  // A null message has no type to print, so the error shows "<nil>" in its place.
  if (message == nullptr) return Error("unsupported configuration type: [<nil>]");
  const auto* record = dynamic_cast<const Record*>(message.get());
  // Both the declared type and the dynamic class must match. A message whose type number says one
  // kind while its object is another is refused as well.
  if (message->Type() != type || record == nullptr) {
    return Error(Format("unsupported configuration type: [%v]", message->Type()));
  }
  return record;
}

}  // namespace

Result<const models::ConfigurationData*> DocumentOf(const Context& context) {
  return MessageAs<models::ConfigurationData>(context, pubsub::message_type::kConfigurationData);
}

Result<const models::CloudConfigurationData*> CloudDataOf(const Context& context) {
  return MessageAs<models::CloudConfigurationData>(context, pubsub::message_type::kCloudConfigurationData);
}

void KeySetter::SetWithoutRestart(std::string_view key, const config::Value& value) {
  // Once error_ holds a failure this call does nothing, so error() reports the first failure. Set
  // also skips its restart request then.
  if (error_.ok()) error_ = context_.GetNewLocalConf().Set(key, value);
}

}  // namespace tyvo::configurator
