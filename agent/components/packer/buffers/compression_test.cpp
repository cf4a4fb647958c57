#include "agent/components/packer/buffers/compression.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/components/packer/buffers/testing/gunzip.h"

namespace tyvo::session_package {
namespace {

TEST(GzippedBytes, OneCompleteMemberWithAnEmptyHeaderThatReadsBack) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) % 251));
  for (const std::string& data : {std::string(), std::string("x"), big}) {
    Result<std::string> gz = GzippedBytes(data);
    ASSERT_TRUE(gz.ok()) << gz.error().message();
    ASSERT_GE(gz->size(), 18u);
    // Magic, deflate, no flags (no name, no comment), modification time 0.
    EXPECT_EQ(gz->substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(testing::Gunzip(*gz), data) << data.size();
    // The same bytes every time: a package built twice is the same package.
    EXPECT_EQ(*GzippedBytes(data), *gz);
  }
}

TEST(Checksum, LowerCaseMd5) {
  EXPECT_EQ(Checksum(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Checksum("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
}  // namespace tyvo::session_package
