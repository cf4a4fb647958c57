// A test fixture: an empty store with its root view, and a way to give it file values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "agent/config/config.h"
#include "agent/config/store.h"
#include "agent/config/toml_reader.h"

namespace tyvo::config {

class StoreFixture : public ::testing::Test {
 protected:
  void LoadFile(std::string_view text) {
    auto table = ParseToml(text, "test.toml");
    ASSERT_TRUE(table.ok()) << table.error().message();
    store_->SetFileValues(std::move(table).value());
  }

  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  Config root_{store_, "", UnmarshalDefault::kRegister};
};

}  // namespace tyvo::config
