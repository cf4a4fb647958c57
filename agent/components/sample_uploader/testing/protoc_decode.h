// Tests: an encoded EndpointSample as protoc prints it with the schema file (the schema folder
// comes from TYVO_SAMPLE_PROTO_DIR, set by the build for the tests).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "libs/base/run_command.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::sample_uploader::testing {

inline std::string DecodeWithProtoc(const std::string& encoded) {
  tyvo::testing::TempFolder dir;
  const std::string bin = dir / "sample.bin";
  std::ofstream(bin, std::ios::binary) << encoded;
  const char* proto_dir = std::getenv("TYVO_SAMPLE_PROTO_DIR");
  if (proto_dir == nullptr) ADD_FAILURE() << "TYVO_SAMPLE_PROTO_DIR not set";
  auto run = RunCommand({"sh", "-c", "exec protoc --decode=EndpointSample --proto_path=\"$1\" sample.proto < \"$2\"",
                         "sh", proto_dir == nullptr ? "" : proto_dir, bin});
  if (!run.ok() || !run->succeeded()) {
    ADD_FAILURE() << "protoc failed: " << (run.ok() ? run->error_output : run.error().message());
    return "";
  }
  return run->output;
}

}  // namespace tyvo::sample_uploader::testing
