// Tests read session packages back with the FlatBuffers compiler and the schema, so the bytes
// are checked by a reader that is not ours.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/base/run_command.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::session_package::testing {

// The package as JSON (absent fields left out); null after a reported failure. The schema's
// path comes from the environment variable TYVO_PACKAGE_SCHEMA.
inline nlohmann::json DecodeWithFlatc(const std::string& package) {
  tyvo::testing::TempFolder dir;
  const std::string bin = dir / "package.bin";
  std::ofstream(bin, std::ios::binary) << package;
  const char* schema = std::getenv("TYVO_PACKAGE_SCHEMA");
  if (schema == nullptr) ADD_FAILURE() << "TYVO_PACKAGE_SCHEMA not set";
  auto run = RunCommand({"flatc", "--json", "--strict-json", "--raw-binary", "-o", dir.path().string(),
                         schema == nullptr ? "" : schema, "--", bin});
  if (!run.ok() || !run->succeeded()) {
    ADD_FAILURE() << "flatc failed: " << (run.ok() ? run->error_output : run.error().message());
    return nullptr;
  }
  std::ifstream json(dir / "package.json");
  std::stringstream text;
  text << json.rdbuf();
  return nlohmann::json::parse(text.str());
}

// A JSON array of byte values as the bytes.
inline std::string AsText(const nlohmann::json& byte_array) {
  std::string out;
  for (const auto& b : byte_array) out.push_back(static_cast<char>(b.get<int>()));
  return out;
}

}  // namespace tyvo::session_package::testing
