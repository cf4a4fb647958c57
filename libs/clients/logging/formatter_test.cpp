/*
 * Pins each Formatter layout to exact lines for a fixed time in a fixed zone: brackets with and
 * without time stamps, fields after the message, key=value, the escaping of control characters and
 * backslashes, UTC stamps, and the per-second stamp cache under reordering and threads.
 */
#include "libs/clients/logging/formatter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace tyvo::logging {
namespace {

class FormatterTest : public ::testing::Test {
 protected:
  // Each test starts in the same zone, so the expected stamps do not depend on the machine's.
  void SetUp() override {
    ::setenv("TZ", "EET-2", 1);  // fixed zone, two hours east of UTC
    ::tzset();
  }
  static Entry MakeEntry(Level level, std::string message, Fields fields = {}) {
    Entry e;
    e.level = level;
    // 1709296200 s is 2024-03-01T12:30:00Z, written 14:30:00+02:00 in the test zone; the 250 ms
    // vanish, since stamps are whole seconds.
    e.time = std::chrono::system_clock::time_point(std::chrono::seconds(1709296200) + std::chrono::milliseconds(250));
    e.message = std::move(message);
    e.fields = std::move(fields);
    return e;
  }
};

TEST_F(FormatterTest, LineTable) {
  struct Case {
    bool timestamps;
    Entry entry;
    const char* want;
  };
  const Case cases[] = {
      {true, MakeEntry(Level::kInfo, "x"), "[INFO][2024-03-01T14:30:00+02:00] x\n"},
      {false, MakeEntry(Level::kWarning, "x"), "[WARNING] x\n"},
      {true, MakeEntry(Level::kInfo, "starting component [node]", {{"context", "APPLICATION"}}),
       "[INFO][2024-03-01T14:30:00+02:00][context=APPLICATION] starting component [node]\n"},
      {false, MakeEntry(Level::kError, "", {{"a", "1"}}), "[ERROR][a=1]\n"},
      {false, MakeEntry(Level::kDebug, "m", {{"logger", "tyvo-node"}, {"b", "2"}}), "[DEBUG][b=2] m\n"},
      {false,
       MakeEntry(Level::kInfo, "m", {{"zeta", "z"}, {"status", "200"}, {"topic", "t"}, {"time", "5"}, {"email", "e"}}),
       "[INFO][topic=t][email=e][status=200][time=5][zeta=z] m\n"},
      {true, MakeEntry(Level::kInfo, "m", {{"state", "up"}, {"RID", "r1"}}),
       "[INFO] [RID=r1][up][2024-03-01T14:30:00+02:00][state=up][RID=r1] m\n"},
      {false, MakeEntry(Level::kPanic, "p"), "[PANIC] p\n"},
      {false, MakeEntry(Level::kFatal, "f"), "[FATAL] f\n"},
      {false, MakeEntry(static_cast<Level>(42), "?"), "[UNKNOWN] ?\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Formatter(c.timestamps).Format(c.entry), c.want);
}

TEST_F(FormatterTest, FieldsAfterMessageLayout) {
  struct Case {
    Entry entry;
    const char* want;
  };
  const Case cases[] = {
      {MakeEntry(Level::kInfo, "hello"), "[INFO] hello\n"},
      {MakeEntry(Level::kInfo, ""), "[INFO]\n"},
      {MakeEntry(Level::kInfo, "x", {{"RID", "ab12"}}), "[INFO] [RID=ab12] x[RID=ab12]\n"},
      {MakeEntry(Level::kError, "m", {{"error", "e"}, {"status", "1"}, {"logger", "l"}, {"topic", "t"}}),
       "[ERROR][topic=t][status=1] m[error=e]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Formatter(false, true).Format(c.entry), c.want);
}

TEST_F(FormatterTest, KeyValueLayout) {
  struct Case {
    Entry entry;
    const char* want;
  };
  const Case cases[] = {
      {MakeEntry(Level::kInfo, "tincEnabled is true in the configuration => turn on tinc"),
       "time=\"2024-03-01T14:30:00+02:00\" level=info msg=\"tincEnabled is true in the configuration => turn on "
       "tinc\"\n"},
      {MakeEntry(Level::kFatal, "EOF", {{"context", "CONFIG_MANAGER"}, {"b", "two words"}, {"a", ""}}),
       "time=\"2024-03-01T14:30:00+02:00\" level=fatal msg=EOF a= b=\"two words\" context=CONFIG_MANAGER\n"},
      {MakeEntry(Level::kWarning, ""), "time=\"2024-03-01T14:30:00+02:00\" level=warning msg=\n"},
      {MakeEntry(static_cast<Level>(42), "x"), "time=\"2024-03-01T14:30:00+02:00\" level=unknown msg=x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Formatter::KeyValue().Format(c.entry), c.want);

  EXPECT_EQ(KeyValueText("info"), "info");
  EXPECT_EQ(KeyValueText("a+b-c.d/e@f^g_h9"), "a+b-c.d/e@f^g_h9");
  EXPECT_EQ(KeyValueText(""), "");
  EXPECT_EQ(KeyValueText("two words"), "\"two words\"");
  // Quotes, backslash, line feed and a control byte are each escaped inside the quotes.
  EXPECT_EQ(KeyValueText("say \"hi\"\\\n\x01"), "\"say \\\"hi\\\"\\\\\\n\\x01\"");
  EXPECT_EQ(KeyValueText("a=b"), "\"a=b\"");
  // A NUL byte is escaped and forces quotes.
  EXPECT_EQ(KeyValueText(std::string("a\0b", 3)), "\"a\\x00b\"");
}

// Text from outside (a posted field, a document from the cloud) cannot forge a line or reach a
// terminal as a command: every layout writes the message and each field escaped, on one line.
TEST_F(FormatterTest, ControlCharactersAreEscapedInEveryLayout) {
  // Carries a line feed, a carriage return, an escape sequence and a tab, each of which must come
  // out escaped.
  const std::string forged = "x\n[ERROR] forged\r\x1b[2J\tend";
  const Entry entry =
      MakeEntry(Level::kInfo, "got " + forged,
                {{"RID", "r\n1"}, {"state", "s\r"}, {"topic", forged}, {"nodeId", forged}, {"a\nb", "v"}});
  struct Case {
    Formatter formatter;
    const char* want;
  };
  const Case cases[] = {
      {Formatter(true),
       "[INFO] [RID=r\\n1][s\\r][2024-03-01T14:30:00+02:00][topic=x\\n[ERROR] forged\\r\\x1b[2J\\tend]"
       "[RID=r\\n1][state=s\\r][nodeId=x\\n[ERROR] forged\\r\\x1b[2J\\tend][a\\nb=v]"
       " got x\\n[ERROR] forged\\r\\x1b[2J\\tend\n"},
      {Formatter(false, true),
       "[INFO] [RID=r\\n1][s\\r][topic=x\\n[ERROR] forged\\r\\x1b[2J\\tend]"
       " got x\\n[ERROR] forged\\r\\x1b[2J\\tend"
       "[RID=r\\n1][state=s\\r][nodeId=x\\n[ERROR] forged\\r\\x1b[2J\\tend][a\\nb=v]\n"},
      {Formatter::KeyValue(),
       "time=\"2024-03-01T14:30:00+02:00\" level=info msg=\"got x\\n[ERROR] forged\\r\\x1b[2J\\tend\""
       " RID=\"r\\n1\" a\\nb=v nodeId=\"x\\n[ERROR] forged\\r\\x1b[2J\\tend\" state=\"s\\r\""
       " topic=\"x\\n[ERROR] forged\\r\\x1b[2J\\tend\"\n"},
  };
  for (const Case& c : cases) {
    std::string line = c.formatter.Format(entry);
    EXPECT_EQ(line, c.want);
    // After escaping, no raw carriage return or escape byte is left.
    EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    // The only line feed is the last byte, so the entry stays one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

// A backslash is escaped as well, so that a line reads back to one text only: the four
// characters "\x1b" typed into a field do not log as the escape byte does.
TEST_F(FormatterTest, ABackslashIsEscapedSoATypedEscapeDiffersFromTheByte) {
  // Holds backslash sequences typed as text, while real holds the bytes they stand for; the two
  // must log differently.
  const Entry typed = MakeEntry(Level::kInfo, "got \\x1b[2J", {{"RID", "r\\n1"}, {"a\\nb", "C:\\tmp"}});
  const Entry real = MakeEntry(Level::kInfo, "got \x1b[2J", {{"RID", "r\n1"}, {"a\nb", "C:\\tmp"}});
  struct Case {
    Formatter formatter;
    const char* want;
  };
  const Case cases[] = {
      {Formatter(false), "[INFO] [RID=r\\\\n1][RID=r\\\\n1][a\\\\nb=C:\\\\tmp] got \\\\x1b[2J\n"},
      {Formatter::KeyValue(),
       "time=\"2024-03-01T14:30:00+02:00\" level=info msg=\"got \\\\x1b[2J\" RID=\"r\\\\n1\" a\\\\nb=\"C:\\\\tmp\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.formatter.Format(typed), c.want);
    EXPECT_NE(c.formatter.Format(typed), c.formatter.Format(real));
  }
}

TEST_F(FormatterTest, UtcTimeEndsInZ) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(Formatter(true).Format(MakeEntry(Level::kInfo, "x")), "[INFO][2024-03-01T12:30:00Z] x\n");
}

// One formatter keeps the text of the last second it formatted: every line still carries the
// second of its own time, whichever thread formats it and in whatever order the seconds come.
TEST_F(FormatterTest, TimeStampFollowsEachLinesSecond) {
  using std::chrono::seconds;
  const auto base = std::chrono::system_clock::time_point(seconds(1709296200));
  const Formatter formatter(true);
  auto line = [&](std::chrono::system_clock::duration offset) {
    return formatter.Format(Level::kInfo, base + offset, "x", {});
  };
  // 999 ms past the second stays in that second.
  EXPECT_EQ(line(std::chrono::milliseconds(999)), "[INFO][2024-03-01T14:30:00+02:00] x\n");
  EXPECT_EQ(line(seconds(1)), "[INFO][2024-03-01T14:30:01+02:00] x\n");
  // Stepping back before the cached second must still refresh the stamp.
  EXPECT_EQ(line(std::chrono::milliseconds(-1)), "[INFO][2024-03-01T14:29:59+02:00] x\n");
  EXPECT_EQ(line(seconds(0)), "[INFO][2024-03-01T14:30:00+02:00] x\n");

  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  // Two threads ask for second 0 and two for second 1, so the shared cache keeps switching while
  // they race.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string want =
          t % 2 ? "[INFO][2024-03-01T14:30:01+02:00] x\n" : "[INFO][2024-03-01T14:30:00+02:00] x\n";
      // Each thread counts its own mismatches, so no counter is shared between threads.
      for (int i = 0; i < 2000; ++i) wrong[t] += line(seconds(t % 2)) != want;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tyvo::logging
