// The one-pass reader of queue entries against the document-tree reader it replaced.
#include "libs/clients/mqtt/publish_message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "libs/base/base64.h"
#include "libs/clients/mqtt/testing/tree_entry_reader.h"

namespace tyvo::mqtt {
namespace {

using namespace std::string_literals;

std::string Nested(int levels) {
  return R"({"data":"Zm9v","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(QueueEntryReaderTest, ReadsEveryRecordAsTheTreeReaderDid) {
  const std::string records[] = {
      // What the client writes, and what an older agent wrote.
      R"({"data":"AP8gcGF5bG9hZA==","topic":"events/samples","newFlowTag":true,"Persist":true,"NoBaseTopic":false})",
      R"({"data":"cGF5bG9hZA==","topic":"/devices/node-1/events/samples","Persist":true,"NoBaseTopic":false})",
      // Odd but valid: key order, blanks, escapes in keys and values, a byte order mark.
      " \r\n{ \"NoBaseTopic\" : true ,\t\"topic\":\"t\", \"data\" : \"Zm9v\" }\n",
      R"({"d\u0061ta":"Z\u006d9v","topic":"a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000"})", R"({"data":"\/\/4="})",
      "\xEF\xBB\xBF{\"data\":\"Zm9v\"}", "{\"topic\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}",
      // Fields of no interest, nulls, an empty payload, a key given twice (the last counts).
      R"({"data":"Zm9v","extra":{"a":[1,2.5e3,-0,-1.5E-7,true,false,null,"x",{}],"b":[]},"n":12345678901234567890123})",
      R"({"data":"","topic":""})", "{}", R"({"data":null,"topic":null,"newFlowTag":null,"Persist":null})",
      R"({"data":5,"data":"Zm9v","Persist":true,"Persist":false,"topic":"a","topic":null})",
      R"({"data":"***","data":"Zm9v"})", R"({"data":"Zm9v","data":"***"})", Nested(64),
      // Not an entry: not JSON, truncated, trailing bytes, another kind of value, wrong types.
      "", "not json", R"({"data":"Zm9v")", R"({"data":"Zm9v)", R"({"data":"Zm9v"}x)", R"({"data":"Zm9v",})",
      R"({"data" "Zm9v"})", R"({"x":tru})", R"({"x":[1,]})", R"({"x":[[[]]]]})", R"({"x":01})", R"({"x":1e400})",
      R"({"x":-})", R"({"x":1.})", R"({"x":.5})", R"({"x":"\x"})", R"({"x":"\u12"})", R"({1:2})",
      R"({"topic":"\ud800"})", R"({"topic":"\udc00"})", R"({"topic":"\ud800\u0041"})", "{\"topic\":\"a\x01\"}",
      "{\"topic\":\"\xc0\xaf\"}", "{\"topic\":\"\xed\xa0\x80\"}", "{\"topic\":\"\xf4\x90\x80\x80\"}",
      "{\"topic\":\"\xe2\x82\"}", "{\"data\":\"Zm\n9v\"}", "\xEF\xBB{}", "[1]", "\"x\"", "null", "7", R"({"topic":5})",
      R"({"data":["Zm9v"]})", R"({"Persist":"true"})", R"({"newFlowTag":1})", R"({"NoBaseTopic":[]})",
      R"({"data":"***"})", R"({"data":"Zg="})", R"({"data":"Zh=="})", R"({"data":"Zm9v\u0000"})",
      R"({"data":"Zm9v=","topic":5})"};
  for (const auto& record : records) {
    const auto read = DecodeQueueEntry(record);
    const auto tree = testing::DecodeQueueEntryWithTree(record);
    EXPECT_TRUE(testing::SameReading(read, tree))
        << record << "\n  one pass: " << (read.ok() ? "ok" : read.error().message())
        << "\n  tree:     " << (tree.ok() ? "ok" : tree.error().message());
  }
  const auto escaped = DecodeQueueEntry(R"({"d\u0061ta":"Z\u006d9v","topic":"a\"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->Data, "foo");
  EXPECT_EQ(escaped->Topic, "a\"\xc3\xa9\xf0\x9f\x98\x80");
}

// Where the tree reader let a record through that the one-pass reader refuses: nesting without
// bound, and bytes after a zero byte that it took for the end of the text.
TEST(QueueEntryReaderTest, RefusesDeepNestingAndBytesAfterTheRecord) {
  for (const std::string& record : {"{\"data\":\"Zm9v\"}\0"s, "{\"data\":\"Zm9v\"}\0junk"s}) {
    EXPECT_TRUE(testing::DecodeQueueEntryWithTree(record).ok());
    EXPECT_EQ(DecodeQueueEntry(record).error().message(), "mqtt message: invalid JSON");
  }
  EXPECT_TRUE(DecodeQueueEntry(Nested(64)).ok());
  EXPECT_TRUE(testing::DecodeQueueEntryWithTree(Nested(65)).ok());
  EXPECT_EQ(DecodeQueueEntry(Nested(65)).error().message(), "mqtt message: JSON nested deeper than 64 levels");
  // Far deeper than any stack would take by recursion.
  const std::string deep = R"({"x":)" + std::string(1'000'000, '[');
  EXPECT_EQ(DecodeQueueEntry(deep).error().message(), "mqtt message: JSON nested deeper than 64 levels");
  EXPECT_EQ(DecodeQueueEntry(std::string(1'000'000, '[')).error().message(),
            "mqtt message: JSON nested deeper than 64 levels");
}

TEST(QueueEntryReaderTest, LargePayloadsOfEveryLengthRoundTrip) {
  std::mt19937 random(7);
  for (std::size_t size : {1u, 2u, 3u, 1024u, 200u * 1024u + 1}) {
    std::string payload(size, '\0');
    for (auto& byte : payload) byte = static_cast<char>(random());
    const auto read = DecodeQueueEntry(EncodeQueueEntry({.Data = payload, .Topic = "t", .NewFlowTag = true}));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->Data, payload);
    EXPECT_EQ(Base64Decode(Base64Encode(payload)), payload);
  }
}

}  // namespace
}  // namespace tyvo::mqtt
