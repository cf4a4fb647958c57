/*
 * Runs nodeprom end to end against a temporary device tree. Each Node fills a counting EEPROM
 * image, places a record at kBlockSize, and serves it through either a fake I2C device or LinuxI2c
 * over the tree's sysfs files, then captures the exit status and both streams. Parameterized
 * tables cross both access paths with record forms and raw ranges; single tests cover failing
 * transfers, short sysfs files, a tree with neither path, argument matching and number parsing.
 */
#include "nodeprom/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "nodeprom/linux_i2c.h"
#include "nodeprom/testing/device_tree.h"
#include "nodeprom/testing/fake_i2c_eeprom.h"

namespace tyvo::nodeprom {
namespace {

using Record = std::array<uint8_t, 16>;

// Serial 1234567, hardware revision 3.1, manufacturer 7, line 2, assembly day 7000.
constexpr Record kGoodRecord = {'Q', 'R', 'V', 1, 0x87, 0xd6, 0x12, 0x00, 3, 1, 7, 2, 0x58, 0x1b, 0xaa, 0x55};
// Every form prints the zeroed defaults for it with status 0, the same as for a foreign record.
constexpr Record kBlankRecord = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Differs from kGoodRecord only in its third magic byte; the raw form still dumps it, since
// DumpRaw accepts a foreign record.
constexpr Record kForeignRecord = {'Q', 'R', 'X', 1, 0x87, 0xd6, 0x12, 0x00, 3, 1, 7, 2, 0x58, 0x1b, 0xaa, 0x55};
// Differs from kGoodRecord only in byte 3; every form then fails with status 2 and kUnsupported,
// which has no trailing newline.
constexpr Record kVersion2Record = {'Q', 'R', 'V', 2, 0x87, 0xd6, 0x12, 0x00, 3, 1, 7, 2, 0x58, 0x1b, 0xaa, 0x55};

// The dump's column header, printed after the offset line and before any row.
const std::string kHeader = "      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f     0123456789abcdef\n";
// Compared byte for byte with what the program writes to its output stream for a wrong argument
// list.
const std::string kUsage =
    "Tyvo Node 2 EEPROM record read utility.\n\n"
    "Usage: nodeprom [--shell|--raw offset size]\n"
    "\t--shell : Output in shell variable assignment format\n"
    "\t--raw   : Dump raw output of the EEPROM at given offset, size bytes\n";
const std::string kUnsupported = "Unsupported EEPROM record version. Please upgrade the EEPROM utility.";
// What the readable form prints when the record is blank, foreign or cut inside its magic: zeroed
// fields with revision 2.0, and day 0 shown as 01 Jan, 2000 UTC.
const std::string kDefaultReadable =
    "Serial#: 000000000\nHW revision: 2.0\nManufacturer (code): 0\nAssembly line#: 0\n"
    "Assembly day: 0 (01 Jan, 2000 UTC)\n";
const std::string kDefaultShell =
    "NODE_SN=000000000\nNODE_HW_REV_MAJOR=2\nNODE_HW_REV_MINOR=0\nNODE_MFR_CODE=0\n"
    "NODE_ASM_LINE=0\nNODE_ASM_DAY=0\n";
// Row bytes f0 to ff of the counting image, which repeats every 256 bytes, so the rows at 0f0, 1f0
// and 3f0 all share it; only ff prints as a dot.
const std::string kRowF0Bytes = "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff     ???????????????.\n";

enum class Access { kI2cDevice, kSysfsFile };

// Names each access path in test names and traces.
std::string AccessName(Access access) { return access == Access::kI2cDevice ? "I2cDevice" : "SysfsFile"; }

// Lets gtest print an Access parameter by its name.
void PrintTo(Access access, std::ostream* os) { *os << AccessName(access); }

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// One EEPROM in a temporary tree, reached through the fake I2C device or the sysfs files.
// Its image counts up (byte i holds i mod 256) around the identity record.
class Node {
 public:
  // The record overwrites the counting bytes from kBlockSize on; the image then goes to the fake
  // device or is written into the tree's sysfs files.
  explicit Node(Access access, const Record& record = kGoodRecord) : access_(access) {
    for (unsigned i = 0; i < kEepromSize; ++i) {
      image_[i] = static_cast<uint8_t>(i);
    }
    std::copy(record.begin(), record.end(), image_.begin() + kBlockSize);
    if (access == Access::kI2cDevice) {
      fake_i2c_.image = image_;
    } else {
      tree_.WriteSysfsImage(image_);
    }
  }

  // Tests set failing_byte on it and read its opens count.
  FakeI2cEeprom& fake_i2c() { return fake_i2c_; }
  const DeviceTree& tree() const { return tree_; }

  // A fresh pair of streams for each call keeps each RunResult to that run alone.
  RunResult Run(const std::vector<std::string_view>& args) {
    I2cAccess& i2c =
        access_ == Access::kI2cDevice ? static_cast<I2cAccess&>(fake_i2c_) : static_cast<I2cAccess&>(linux_i2c_);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunNodeprom(args, Environment{tree_.paths(), i2c, out, err});
    return {status, out.str(), err.str()};
  }

 private:
  Access access_;
  // Declared before fake_i2c_, whose initializer reads tree_.paths(); members are built in
  // declaration order, so moving it below would read a tree not yet built.
  DeviceTree tree_;
  std::array<uint8_t, kEepromSize> image_{};
  FakeI2cEeprom fake_i2c_{tree_.paths().i2c_device_dir + "/i2c-1"};
  // Passed to RunNodeprom only for kSysfsFile.
  LinuxI2c linux_i2c_;
};

// Names a case of a table that runs over both access paths.
struct AccessAndCaseName {
  // Joins access name and case name, as in SysfsFileBlankShell.
  template <typename Info>
  std::string operator()(const Info& info) const {
    return AccessName(std::get<0>(info.param)) + std::get<1>(info.param).name;
  }
};

// Checks the error stream too, so an unexpected message fails a case that otherwise matches.
void ExpectRun(const RunResult& got, int status, const std::string& out, const std::string& err) {
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
}

struct FormCase {
  const char* name;
  Record record;
  std::vector<std::string_view> args;
  int status;
  std::string out;
  std::string err;
};

// Each record meets each of the three forms. The raw form prints its offset line before loading,
// which is why Version2Raw expects it even though the load fails; row labels are hexadecimal, so
// offset 256 shows as 100.
const FormCase kFormCases[] = {
    {"GoodReadable",
     kGoodRecord,
     {},
     0,
     "Serial#: 001234567\nHW revision: 3.1\nManufacturer (code): 7\nAssembly line#: 2\n"
     "Assembly day: 7000 (02 Mar, 2019 UTC)\n",
     ""},
    {"GoodShell",
     kGoodRecord,
     {"--shell"},
     0,
     "NODE_SN=001234567\nNODE_HW_REV_MAJOR=3\nNODE_HW_REV_MINOR=1\nNODE_MFR_CODE=7\n"
     "NODE_ASM_LINE=2\nNODE_ASM_DAY=7000\n",
     ""},
    {"GoodRaw",
     kGoodRecord,
     {"--raw", "256", "16"},
     0,
     "offset=256 size=16\n" + kHeader + "100: 51 52 56 01 87 d6 12 00 03 01 07 02 58 1b aa 55     QRV????.????X??U\n",
     ""},
    {"BlankReadable", kBlankRecord, {}, 0, kDefaultReadable, ""},
    {"BlankShell", kBlankRecord, {"--shell"}, 0, kDefaultShell, ""},
    {"BlankRaw",
     kBlankRecord,
     {"--raw", "256", "16"},
     0,
     "offset=256 size=16\n" + kHeader + "100: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff     ................\n",
     ""},
    {"ForeignReadable", kForeignRecord, {}, 0, kDefaultReadable, ""},
    {"ForeignShell", kForeignRecord, {"--shell"}, 0, kDefaultShell, ""},
    {"ForeignRaw",
     kForeignRecord,
     {"--raw", "256", "16"},
     0,
     "offset=256 size=16\n" + kHeader + "100: 51 52 58 01 87 d6 12 00 03 01 07 02 58 1b aa 55     QRX????.????X??U\n",
     ""},
    {"Version2Readable", kVersion2Record, {}, 2, "", kUnsupported},
    {"Version2Shell", kVersion2Record, {"--shell"}, 2, "", kUnsupported},
    {"Version2Raw", kVersion2Record, {"--raw", "256", "16"}, 2, "offset=256 size=16\n", kUnsupported},
};

void PrintTo(const FormCase& form, std::ostream* os) { *os << form.name; }

class OutputForm : public ::testing::TestWithParam<std::tuple<Access, FormCase>> {};

// A fresh Node for each case, so no state carries over between cases.
TEST_P(OutputForm, PrintsTheRecordOrItsError) {
  const auto& [access, form] = GetParam();
  Node node(access, form.record);
  ExpectRun(node.Run(form.args), form.status, form.out, form.err);
}

// Two access paths times twelve forms make 24 tests.
INSTANTIATE_TEST_SUITE_P(Records, OutputForm,
                         ::testing::Combine(::testing::Values(Access::kI2cDevice, Access::kSysfsFile),
                                            ::testing::ValuesIn(kFormCases)),
                         AccessAndCaseName());

struct RawCase {
  const char* name;
  std::string_view offset;
  std::string_view size;
  int status;
  std::string rows;  // after the offset line
  std::string err;
};

// Successful ranges stay within one block: 250+6 ends at 256 and 496+16 at 512, while one more
// byte fails with status 3. A negative size parses to a huge unsigned value and fails the same
// way; an offset of 1024 or more, or a negative one, fails on the offset. Size 0 passes at offset
// 5 but fails at 0.
const RawCase kRawCases[] = {
    // Bytes 300 to 339: the rows begin at the one holding 300 and their number follows the
    // size alone (40 bytes, three rows), so bytes 336 to 339 are not shown.
    {"UnalignedRangeRowsFollowTheSize", "300", "40", 0,
     kHeader + "120: 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f      !\"#$%&'()*+,-./\n"
               "130: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f     0123456789:;<=>?\n"
               "140: 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f     @ABCDEFGHIJKLMNO\n",
     ""},
    // Bytes 12 to 19 run into the second row, but eight bytes make one row.
    {"UnalignedRangeEndingInTheNextRowPrintsOneRow", "12", "8", 0,
     kHeader + "000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     .???????????????\n", ""},
    {"LastBytesOfABlock", "250", "6", 0, kHeader + "0f0: " + kRowF0Bytes, ""},
    {"WholeLastRowOfABlock", "496", "16", 0, kHeader + "1f0: " + kRowF0Bytes, ""},
    {"LastByteOfTheEeprom", "1023", "1", 0, kHeader + "3f0: " + kRowF0Bytes, ""},
    {"EmptyRangeInsideABlock", "5", "0", 0, kHeader, ""},
    {"NotANumberIsZero", "abc", "16", 0,
     kHeader + "000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     .???????????????\n", ""},
    {"EmptyRangeAtABlockStart", "0", "0", 3, "", "Invalid EEPROM read size\n"},
    {"RangeCrossingABlock", "250", "10", 3, "", "Invalid EEPROM read size\n"},
    {"RangeCrossingABlockByOneByte", "496", "17", 3, "", "Invalid EEPROM read size\n"},
    {"NegativeSize", "100", "-20", 3, "", "Invalid EEPROM read size\n"},
    {"NegativeSizeOfOne", "5", "-1", 3, "", "Invalid EEPROM read size\n"},
    {"OffsetPastTheEeprom", "1024", "1", 3, "", "Invalid EEPROM read offset\n"},
    {"NegativeOffset", "-1", "1", 3, "", "Invalid EEPROM read offset\n"},
};

// Shows the raw texts, not the parsed values.
void PrintTo(const RawCase& raw, std::ostream* os) { *os << raw.offset << " " << raw.size; }

class RawDump : public ::testing::TestWithParam<std::tuple<Access, RawCase>> {};

TEST_P(RawDump, PrintsWholeRowsOfTheRequestedBytesOrRefusesTheRange) {
  const auto& [access, raw] = GetParam();
  Node node(access);
  // The expected offset line comes from the parser itself, so "-1" appears as 4294967295 and "abc"
  // as 0.
  const std::string offset_line = "offset=" + std::to_string(ParseCommandLineNumber(raw.offset)) +
                                  " size=" + std::to_string(ParseCommandLineNumber(raw.size)) + "\n";
  ExpectRun(node.Run({"--raw", raw.offset, raw.size}), raw.status, offset_line + raw.rows, raw.err);
}

// Two access paths times fourteen ranges make 28 tests.
INSTANTIATE_TEST_SUITE_P(Ranges, RawDump,
                         ::testing::Combine(::testing::Values(Access::kI2cDevice, Access::kSysfsFile),
                                            ::testing::ValuesIn(kRawCases)),
                         AccessAndCaseName());

TEST(NodepromFailures, TransferFailingWhileLoadingTheRecordEndsEveryForm) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{}, {"--shell"}, {"--raw", "0", "16"}}) {
    SCOPED_TRACE(args.empty() ? "readable" : args[0]);
    Node node(Access::kI2cDevice);
    // Byte kBlockSize + 4 lies inside the record, so loading fails in every form with status 2,
    // and only the raw form has printed its offset line.
    node.fake_i2c().failing_byte = kBlockSize + 4;
    const RunResult got = node.Run(args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err, "EEPROM read error.\n");
    EXPECT_EQ(got.out, args.size() == 3 ? "offset=0 size=16\n" : "");
  }
}

TEST(NodepromFailures, TransferFailingInTheDumpIsADumpFailure) {
  Node node(Access::kI2cDevice);
  node.fake_i2c().failing_byte = 335;  // last byte of the range
  // The record loads first, so the failure belongs to the dump: status 3, with no header in the
  // output.
  ExpectRun(node.Run({"--raw", "300", "36"}), 3, "offset=300 size=36\n", "EEPROM read error.\n");
}

// The bytes a short sysfs read does not give stay zero; a record cut inside its magic is
// then foreign, and one cut after it keeps its zeroed fields.
TEST(NodepromShortSysfsFile, BytesNotReadStayZero) {
  // Lengths 0 and 2 end inside the magic, so the record counts as foreign; length 10 keeps serial
  // and revision but zeroes manufacturer, line and day.
  const struct {
    size_t length;
    std::string readable;
  } cases[] = {
      {0, kDefaultReadable},
      {2, kDefaultReadable},
      {10,
       "Serial#: 001234567\nHW revision: 3.1\nManufacturer (code): 0\nAssembly line#: 0\n"
       "Assembly day: 0 (01 Jan, 2000 UTC)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Node node(Access::kSysfsFile);
    // Rewrites the record's sysfs file with only the first c.length bytes of kGoodRecord.
    node.tree().WriteSysfsEeprom(kRecordDeviceAddress,
                                 std::vector<uint8_t>(kGoodRecord.begin(), kGoodRecord.begin() + c.length));
    ExpectRun(node.Run({}), 0, c.readable, "");
  }
}

TEST(NodepromShortSysfsFile, RawDumpShowsTheBytesNotReadAsZero) {
  Node node(Access::kSysfsFile);
  // Four bytes keep magic and version, so the record loads and the dump shows zeros after them.
  node.tree().WriteSysfsEeprom(kRecordDeviceAddress,
                               std::vector<uint8_t>(kGoodRecord.begin(), kGoodRecord.begin() + 4));
  ExpectRun(
      node.Run({"--raw", "256", "16"}), 0,
      "offset=256 size=16\n" + kHeader + "100: 51 52 56 01 00 00 00 00 00 00 00 00 00 00 00 00     QRV?............\n",
      "");
}

TEST(NodepromFailures, NeitherAccessPathEndsEveryFormWithStatus2) {
  // A tree with nothing at either path: the I2C device is tried first, then the sysfs file, each
  // failing with ENOENT (-2) before the closing messages.
  DeviceTree empty;
  LinuxI2c i2c;
  const std::string access_failed = "Error, " + empty.paths().i2c_device_dir +
                                    "/i2c-1 access failed: No such file or directory (-2)\n"
                                    "Is i2c-dev driver loaded?\n"
                                    "Error, " +
                                    empty.paths().sysfs_device_dir +
                                    "/1-0051/eeprom access failed: No such file or directory (-2)\n"
                                    "Is EEPROM driver loaded?\n"
                                    "Neither EEPROM driver nor i2c device interface is available\n"
                                    "EEPROM read error.\n";
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{}, {"--shell"}, {"--raw", "256", "16"}}) {
    SCOPED_TRACE(args.empty() ? "readable" : args[0]);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunNodeprom(args, Environment{empty.paths(), i2c, out, err});
    // The raw form still prints its offset line first.
    ExpectRun({status, out.str(), err.str()}, 2, args.size() == 3 ? "offset=256 size=16\n" : "", access_failed);
  }
}

TEST(NodepromArguments, FirstArgumentIsMatchedByItsBeginning) {
  Node node(Access::kI2cDevice, kBlankRecord);
  // Any first argument starting with --shell or --raw is taken.
  ExpectRun(node.Run({"--shell-please"}), 0, kDefaultShell, "");
  // Offset 5 with size 0 prints the header alone.
  ExpectRun(node.Run({"--rawest", "5", "0"}), 0, "offset=5 size=0\n" + kHeader, "");
}

class WrongArguments : public ::testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(WrongArguments, PrintTheUsageAndExitWith1) {
  Node node(Access::kI2cDevice);
  ExpectRun(node.Run(GetParam()), 1, kUsage, "");
  // Zero opens shows the argument list is refused before the EEPROM is reached.
  EXPECT_EQ(node.fake_i2c().opens, 0);
}

// Wrong counts for each option, too short a prefix, a single dash, and --raw not placed first.
INSTANTIATE_TEST_SUITE_P(Lists, WrongArguments,
                         ::testing::Values(std::vector<std::string_view>{"--shell", "extra"},
                                           std::vector<std::string_view>{"--raw", "256"},
                                           std::vector<std::string_view>{"--raw", "256", "16", "extra"},
                                           std::vector<std::string_view>{"--sh"},
                                           std::vector<std::string_view>{"-shell"},
                                           std::vector<std::string_view>{"256", "16", "--raw"}),
                         [](const auto& info) { return "List" + std::to_string(info.index); });

struct NumberCase {
  std::string_view text;
  uint32_t value;
};

// Quotes the text so empty and blank inputs stay visible in failure messages.
void PrintTo(const NumberCase& number, std::ostream* os) { *os << '"' << number.text << '"'; }

class CommandLineNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CommandLineNumber, ReadsLikeADecimalInt) {
  EXPECT_EQ(ParseCommandLineNumber(GetParam().text), GetParam().value);
}

// Signs, leading blanks, trailing letters and empty text follow the parser's rules; "-99999999999"
// clamps its magnitude to 2147483648 and wraps to that same unsigned value.
INSTANTIATE_TEST_SUITE_P(Texts, CommandLineNumber,
                         ::testing::Values(NumberCase{"300", 300}, NumberCase{"  +7", 7}, NumberCase{"12abc", 12},
                                           NumberCase{"", 0}, NumberCase{"x1", 0}, NumberCase{"-1", 4294967295u},
                                           // Too large for an int: saturates instead of wrapping to offset 256.
                                           NumberCase{"4294967552", 2147483647u},
                                           NumberCase{"-99999999999", 2147483648u}),
                         [](const auto& info) { return "Text" + std::to_string(info.index); });

}  // namespace
}  // namespace tyvo::nodeprom
