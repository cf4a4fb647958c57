#include "tunnelgate/kv_log.h"

#include <gtest/gtest.h>

namespace tyvo::tunnelgate {
namespace {

TEST(KvLogTest, QuotesValuesThatAreNotPlainWords) {
  EXPECT_EQ(KvValue("info"), "info");
  EXPECT_EQ(KvValue("a+b-c.d/e@f^g_h9"), "a+b-c.d/e@f^g_h9");
  EXPECT_EQ(KvValue(""), "");
  EXPECT_EQ(KvValue("two words"), "\"two words\"");
  EXPECT_EQ(KvValue("say \"hi\"\\\n\x01"), "\"say \\\"hi\\\"\\\\\\n\\x01\"");
  EXPECT_EQ(KvValue("a=b"), "\"a=b\"");
}

TEST(KvLogTest, WritesTimeLevelAndMessageInOrder) {
  KvLog log(stderr, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  std::string line = log.Line("info", "tincEnabled is true in the configuration => turn on tinc");
  EXPECT_TRUE(line.starts_with("time=\"2023-11-1")) << line;
  EXPECT_TRUE(line.ends_with(" level=info msg=\"tincEnabled is true in the configuration => turn on tinc\"\n")) << line;
}

}  // namespace
}  // namespace tyvo::tunnelgate
