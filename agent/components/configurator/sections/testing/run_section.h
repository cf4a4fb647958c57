// Runs one section on a document given as JSON, as the configurator does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "agent/components/configurator/configurator.h"
#include "agent/components/configurator/models/remote_config_json.h"
#include "agent/config/toml_reader.h"

namespace tyvo::configurator {

// JSON that does not decode fails the test, and an empty document stands in, so the section still
// runs on a message of the right kind.
inline pubsub::MessagePtr DocumentMessage(std::string_view json) {
  auto document = models::DecodeConfigurationData(json);
  EXPECT_TRUE(document.ok()) << document.error().message();
  return std::make_shared<models::ConfigurationData>(document.ok() ? *document : models::ConfigurationData{});
}

inline pubsub::MessagePtr CloudMessage(std::string_view json) {
  auto answer = models::DecodeCloudConfigurationData(json);
  EXPECT_TRUE(answer.ok()) << answer.error().message();
  return std::make_shared<models::CloudConfigurationData>(answer.ok() ? *answer : models::CloudConfigurationData{});
}

// The section's error and whether it asked the application to restart.
struct Outcome {
  Error error;
  bool restart = false;
};

inline Outcome RunSection(const Configurator& section, pubsub::MessagePtr message, tomledit::Document& store) {
  // Each run gets its own context, so a restart request never carries over between runs. The
  // section writes into `store` through the pointer.
  Context context(std::move(message), &store);
  Error error = section.Run(context);
  // The restart flag is reported even when the section failed; KeySetter only asks for a restart
  // after a successful set.
  return {error, context.ShouldAppRestart()};
}

// What the agent's reader reads from the store's text.
inline config::Value::Table AgentReads(const tomledit::Document& store) {
  // Goes through the written text and the agent's own TOML parser, so a test compares what is
  // really read back. Any failure fails the test and yields an empty table.
  auto text = store.ToText();
  EXPECT_TRUE(text.ok()) << text.error().message();
  if (!text.ok()) return {};
  auto table = config::ParseToml(*text, "written");
  EXPECT_TRUE(table.ok()) << table.error().message() << "\n" << *text;
  return table.ok() ? *table : config::Value::Table{};
}

}  // namespace tyvo::configurator
