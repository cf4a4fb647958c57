/*
 * Tests the editor against the agent's own TOML reader. Edits made through Set must come back
 * through Get and through config::ParseToml, which lower-cases keys. Existing keys must keep their
 * spelling, and refused edits or unreadable text must leave the document or file as it was.
 * ParseOk, TextOk and AgentReads record a failure with EXPECT and return an empty result, so one
 * test can report several problems in a single run.
 */
#include "libs/tomledit/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "agent/config/toml_reader.h"
#include "libs/base/replace_file.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::tomledit {
namespace {

using namespace std::chrono_literals;

// On a parse failure the test goes on with an empty Document rather than stopping, so the later
// checks still run and report.
Document ParseOk(std::string_view text) {
  auto document = Document::Parse(text, "test.toml");
  EXPECT_TRUE(document.ok()) << document.error().message();
  return document.ok() ? std::move(document).value() : Document();
}

std::string TextOk(const Document& document) {
  auto text = document.ToText();
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

// What the agent reads from the text (keys in lower case).
config::Value::Table AgentReads(const std::string& text) {
  // Goes through the agent's reader rather than Document::Parse, so the keys looked up below must
  // be lower case, such as "endpointnum" for "endpointNum".
  auto table = config::ParseToml(text, "written");
  EXPECT_TRUE(table.ok()) << table.error().message() << "\n" << text;
  return table.ok() ? *table : config::Value::Table{};
}

// None of these tables exist at first, so each Set creates the tables missing on its dotted path.
TEST(TomlEditTest, SetCreatesTablesOnTheWayAndReadsBack) {
  Document document;
  ASSERT_TRUE(document.Set("clients.ota.url", "http://ota").ok());
  ASSERT_TRUE(document.Set("clients.ota.poll_frequency", 10min).ok());
  ASSERT_TRUE(document.Set("collector.enabled", true).ok());
  ASSERT_TRUE(document.Set("collector.limit", 42).ok());
  ASSERT_TRUE(document.Set("collector.ratio", 0.5).ok());
  ASSERT_TRUE(document.Set("collector.names", std::vector<std::string>{"a", "b"}).ok());
  ASSERT_TRUE(document.Set("collector.ratios", std::vector<double>{0.25, -1e-9}).ok());
  std::string text = TextOk(document);
  // A duration goes out as its text: 10min is written as the string "10m0s", and the agent reads
  // it back as a text value, not a duration.
  EXPECT_NE(text.find("poll_frequency = \"10m0s\""), std::string::npos) << text;
  config::Value::Table read = AgentReads(text);
  const auto& clients = std::get<config::Value::Table>(read.at("clients").data);
  const auto& ota = std::get<config::Value::Table>(clients.at("ota").data);
  EXPECT_EQ(ota.at("url"), config::Value("http://ota"));
  EXPECT_EQ(ota.at("poll_frequency"), config::Value("10m0s"));
  EXPECT_EQ(document.Get("collector.names"), config::Value(std::vector<std::string>{"a", "b"}));
  // Get matches each part of the key without regard to ASCII case, so "COLLECTOR.Limit" finds the
  // "limit" set above.
  EXPECT_EQ(document.Get("COLLECTOR.Limit"), config::Value(42));
  EXPECT_EQ(document.Get("collector.missing"), std::nullopt);
}

TEST(TomlEditTest, KeysKeepTheirSpellingAndTablesAreNotDuplicated) {
  // Both headers and keys here use mixed case, while the edits below use lower case throughout.
  Document document = ParseOk("[Clients.OTA]\nURL = \"old\"\nExtra = 1\n\n[Node]\nId = \"n1\"\n");
  ASSERT_TRUE(document.Set("clients.ota.url", "new").ok());
  ASSERT_TRUE(document.Set("clients.ota.token", "t").ok());
  ASSERT_TRUE(document.Set("clients.tracking.url", "tr").ok());
  std::string text = TextOk(document);
  EXPECT_NE(text.find("[Clients.OTA]"), std::string::npos) << text;
  EXPECT_NE(text.find("URL = \"new\""), std::string::npos) << text;
  EXPECT_NE(text.find("Extra = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("token = \"t\""), std::string::npos) << text;
  // "tracking" is a new table, so it keeps the spelling the edit gave, while its parent keeps the
  // file's "Clients".
  EXPECT_NE(text.find("[Clients.tracking]"), std::string::npos) << text;
  EXPECT_NE(text.find("[Node]"), std::string::npos) << text;
  // No lower-case copy of the table may appear beside the existing one.
  EXPECT_EQ(text.find("[clients"), std::string::npos) << text;
  EXPECT_EQ(text.find("url = \"new\""), std::string::npos) << text;
}

TEST(TomlEditTest, TheSameSpellingWinsOverAnother) {
  // Both spellings exist in the same table; an exact match must be preferred to a case-insensitive
  // one.
  Document document = ParseOk("[a]\nKey = 1\nkey = 2\n");
  ASSERT_TRUE(document.Set("a.key", 3).ok());
  // "Key" keeps 1 because Set found "key" spelled exactly and changed only that entry.
  EXPECT_EQ(document.Get("a.Key"), config::Value(1));
  EXPECT_EQ(document.Get("a.key"), config::Value(3));
}

TEST(TomlEditTest, WholeTableFromMapsReplacesTheOldOne) {
  Document document =
      ParseOk("[Discovery]\nother = 1\n[[Discovery.endpoints]]\naddress = \"old\"\n[node]\nid = \"x\"\n");
  // A table holding an empty table, so the writer must produce a nested sub-table header under
  // each array entry.
  config::Value::Table first{{"endpointNum", 0},
                             {"address", "AA:BB:CC:DD:EE:FF"},
                             {"deviceId", 0},
                             {"deviceType", "ble"},
                             {"deviceConfig", config::Value::Table{}}};
  config::Value::Table second{
      {"endpointNum", 1}, {"address", "aa:bb:cc:dd:ee:00"}, {"deviceId", 0}, {"deviceType", "ble"}};
  // Setting the whole "discovery" table replaces the old one outright: the old "other" key and the
  // old endpoint must both disappear.
  ASSERT_TRUE(document.Set("discovery", config::Value::Table{{"endpoints", config::Value::Array{first, second}}}).ok());
  std::string text = TextOk(document);
  EXPECT_EQ(text.find("old"), std::string::npos) << text;
  EXPECT_EQ(text.find("other"), std::string::npos) << text;
  // The list of tables comes out as an array of tables, under the file's "Discovery" spelling.
  EXPECT_NE(text.find("[[Discovery.endpoints]]"), std::string::npos) << text;
  EXPECT_NE(text.find("[Discovery.endpoints.deviceConfig]"), std::string::npos) << text;
  config::Value::Table read = AgentReads(text);
  const auto& endpoints =
      std::get<config::Value::Array>(std::get<config::Value::Table>(read.at("discovery").data).at("endpoints").data);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(std::get<config::Value::Table>(endpoints[1].data).at("endpointnum"), config::Value(1));

  // An empty list cannot be written as an array of tables, so it must come out inline as "[]".
  ASSERT_TRUE(document.Set("discovery", config::Value::Table{{"endpoints", config::Value::Array{}}}).ok());
  text = TextOk(document);
  EXPECT_NE(text.find("endpoints = []"), std::string::npos) << text;
}

TEST(TomlEditTest, TextsThatTheLibraryWouldWriteUnreadablyReadBack) {
  // Values the default TOML output turns into literal or multi-line strings.
  const std::vector<std::string> values = {"a'''b\nc", "'''\n",    "line\nfeed", "tab\there", "back\\slash",
                                           "quote\"'", "\x01\x7f", "é ü 日本",   "\"\"\"",    "ends with '"};
  Document document;
  // Each value goes under its own key t.v0, t.v1 and so on in one table, so a single ToText has to
  // write all of them.
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(document.Set("t.v" + std::to_string(i), values[i]).ok());
  }
  std::string text = TextOk(document);
  // Parsing the editor's own output checks that every value survives the basic-string escaping
  // unchanged.
  Document back = ParseOk(text);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back.Get("t.v" + std::to_string(i)), config::Value(values[i])) << i;
  }
}

TEST(TomlEditTest, RefusedEdits) {
  Document document = ParseOk("clients = 5\nlist = [1]\n");
  // A scalar in the path is refused, and the message names the part that is not a table.
  EXPECT_EQ(document.Set("clients.ota.url", "x").message(), "key clients is not a table");
  EXPECT_FALSE(document.Set("list.x", 1).ok());
  EXPECT_FALSE(document.Set("a..b", 1).ok());
  EXPECT_FALSE(document.Set("", 1).ok());
  // The failed Set left the existing value as it was.
  EXPECT_EQ(document.Get("clients"), config::Value(5));
  auto invalid = Document::Parse("a = \n", "bad.toml");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message().rfind("bad.toml:1:", 0), 0u) << invalid.error().message();
  Document smallest;
  // Set accepts the smallest integer inside a list, but ToText refuses it because the text would
  // not read back to the same value.
  ASSERT_TRUE(smallest.Set("a", std::vector<std::int64_t>{INT64_MIN}).ok());
  EXPECT_FALSE(smallest.ToText().ok());
  // Text that is not UTF-8 never reaches a file.
  Document binary;
  // Set takes any bytes, and the check on the text happens only in ToText.
  ASSERT_TRUE(binary.Set("a", std::string("\xff\xfe")).ok());
  EXPECT_FALSE(binary.ToText().ok());
}

TEST(TomlEditTest, CopiesAreIndependent) {
  Document original = ParseOk("a = 1\n");
  // The copy constructor must copy the tree itself, or the Set on the copy would show through the
  // original.
  Document copy = original;
  ASSERT_TRUE(copy.Set("a", 2).ok());
  EXPECT_EQ(original.Get("a"), config::Value(1));
  EXPECT_EQ(copy.Get("a"), config::Value(2));
}

TEST(TomlEditTest, WriteFileReplacesWithOwnerOnlyMode) {
  namespace fs = std::filesystem;
  tyvo::testing::TempFolder temp("tomledit_");
  const fs::path folder = temp.path();
  std::string path = folder / "node.toml";
  // The file starts out with mode 0644, so the later check shows that WriteFile sets the mode
  // itself rather than keeping the old one.
  ASSERT_TRUE(ReplaceFileDurably(path, "[Node]\nId = \"x\"\n", 0644).ok());
  auto document = Document::ReadFile(path);
  ASSERT_TRUE(document.ok());
  ASSERT_TRUE(document->Set("node.token", "secret").ok());
  ASSERT_TRUE(WriteFile(*document, path).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // No mode was passed, so the default 0600 applies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The new key goes at the end of the existing table, with the original lines kept byte for byte.
  EXPECT_EQ(*ReadFileBytes(path), "[Node]\nId = \"x\"\ntoken = \"secret\"\n");
  Document binary;
  ASSERT_TRUE(binary.Set("a", std::string("\xff")).ok());
  // ToText refuses the text that is not UTF-8, so WriteFile must fail before touching the file.
  EXPECT_FALSE(WriteFile(binary, path).ok());
  EXPECT_EQ(*ReadFileBytes(path), "[Node]\nId = \"x\"\ntoken = \"secret\"\n");
  EXPECT_FALSE(Document::ReadFile((folder / "missing.toml").string()).ok());
}

}  // namespace
}  // namespace tyvo::tomledit
