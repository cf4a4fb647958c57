// The real tunnelgate program against a loopback dispatcher.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/base/run_command.h"
#include "libs/clients/service/testing/fake_service.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::tunnelgate {
namespace {

using tyvo::testing::TempFolder;

class TunnelGateTest : public ::testing::Test {
 protected:
  // The program writes its log to data/log/tunnelgate.log under the --pathsPrefix folder, and a
  // prefix without that folder makes it fail, so the folder must exist before any run.
  TunnelGateTest() { std::filesystem::create_directories(dir_.path() / "data/log"); }

  // A dispatcher answering every request with `status` and `body`.
  void Answer(int status, std::string body) {
    // Each call replaces the previous fake dispatcher, so its URL and recorded requests start
    // fresh. The lambda copies status and body, so they outlive this call.
    service_ = std::make_unique<service::FakeService>([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::string WriteConfig(const std::string& text, const std::string& name = "node.toml") {
    std::string path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed to the program.
    std::ofstream(path) << text;
    return path;
  }

  std::string DispatcherConfig(const std::string& token = "secret") {
    // This needs a prior Answer call, since it reads service_->url(). The token is pasted
    // unescaped into a TOML basic string, so TOML escapes inside it, such as \r\n, are decoded by
    // the program's configuration parser.
    return WriteConfig("[clients.iot_dispatcher]\nurl = \"" + service_->url() + "\"\ntoken = \"" + token + "\"\n");
  }

  CommandResult Run(std::vector<std::string> args) {
    // The built program's path becomes argv[0]. A run that takes longer than 60 seconds makes
    // RunCommand return an error.
    args.insert(args.begin(), TYVO_TUNNELGATE);
    Result<CommandResult> result = RunCommand(args, std::chrono::seconds(60));
    EXPECT_TRUE(result.ok()) << result.error().message();
    // If the command could not be run, an exit status of -1 with empty outputs keeps the caller's
    // expectations failing visibly instead of reading an empty result.
    return result.ok() ? *result : CommandResult{-1, "", ""};
  }

  CommandResult RunWithDispatcher(const std::string& node_id = "node-1") {
    // The id is passed in the single-argument "--node.id=" form, so an empty id is still passed as
    // an explicit value.
    return Run({"--config", DispatcherConfig(), "--node.id=" + node_id, "--pathsPrefix", dir_.path().string()});
  }

  std::string LogText() const {
    // A missing log file reads as an empty string, so every find on it fails.
    std::ifstream in(dir_ / "data/log/tunnelgate.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempFolder dir_;
  std::unique_ptr<service::FakeService> service_;
};

// The output field is compared exactly with standard output, while log_line only has to appear
// somewhere in the log.
struct AnswerCase {
  int status;
  const char* body;
  const char* output;
  int exit_status;
  const char* log_line;
};

TEST_F(TunnelGateTest, PrintsOnlyTheAnswerAndExitsWithItsStatus) {
  // The keys are matched without regard to case, and bytes after the first JSON value are ignored.
  // A wrong type, here or in another field such as endpoints or configVersion, is fatal. Any
  // status other than 200 is fatal whatever the body, for example 204 with an empty body.
  const AnswerCase cases[] = {
      {200, R"({"tincEnabled":true})", "1", 0, "msg=\"tincEnabled is true in the configuration => turn on tinc\""},
      {200, R"({"tincEnabled":false})", "0", 0, "msg=\"tincEnabled is false in the configuration => turn off tinc\""},
      {200, "{}", "0", 0, "msg=\"There is no tincEnabled in the configuration => turn off tinc\""},
      {200, R"({"tincEnabled":null})", "0", 0, "There is no tincEnabled"},
      {200, "null", "0", 0, "There is no tincEnabled"},
      {200, R"({"TINCENABLED":true})", "1", 0, "turn on tinc"},
      {200, R"({"tincEnabled":true}garbage)", "1", 0, "turn on tinc"},
      {200, R"({"tincEnabled":"true"})", "", 1, "level=fatal"},
      {200, "", "", 1, "level=fatal msg=EOF"},
      {200, "[true]", "", 1, "level=fatal"},
      {200, R"({"configVersion":1e30})", "", 1, "level=fatal"},
      {200, R"({"endpoints":[{"address":7}],"tincEnabled":true})", "", 1, "level=fatal"},
      {204, "", "", 1, "msg=\"failed http request: [unexpected response status 204]\""},
      {404, R"({"tincEnabled":true})", "", 1, "level=fatal msg=\"unexpected response status 404\""},
      {500, "", "", 1, "unexpected response status 500"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The log file is never cleared here; the check on log_line relies on each run leaving only
    // its own lines, as the log-file test shows.
    Answer(c.status, c.body);
    CommandResult result = RunWithDispatcher();
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.error_output;
    EXPECT_NE(LogText().find(c.log_line), std::string::npos) << LogText();
  }
}

TEST_F(TunnelGateTest, ADeeplyNestedAnswerIsRefusedWithAClearError) {
  // The 80000 unclosed-then-closed brackets sit under a key that is not tincEnabled. The nesting
  // limit of 64 rejects the whole answer even though a valid tincEnabled follows.
  Answer(200, R"({"x":)" + std::string(80000, '[') + std::string(80000, ']') + R"(,"tincEnabled":true})");
  CommandResult result = RunWithDispatcher();
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exit_status, 1) << result.error_output;
  EXPECT_NE(LogText().find("level=fatal msg=\"invalid JSON: JSON nested deeper than 64 levels\""), std::string::npos)
      << LogText();
}

TEST_F(TunnelGateTest, AsksForTheNodesConfigurationWithTheToken) {
  Answer(200, "{}");
  // "node 1/x" must be percent-encoded as a single path segment, and an empty id must leave an
  // empty segment, giving "//".
  ASSERT_EQ(RunWithDispatcher("node 1/x").exit_status, 0);
  ASSERT_EQ(RunWithDispatcher("").exit_status, 0);
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/device/node%201%2Fx/config");  // the id stays one path segment
  EXPECT_EQ(requests[1].target, "/device//config");
  EXPECT_EQ(requests[0].Header("Authorization"), "SARN-TOKEN secret");
  EXPECT_EQ(requests[0].Header("Connection"), "close");
  EXPECT_TRUE(requests[0].body.empty());
}

// A node id of "." or ".." would be resolved away in the URL, asking another path of the dispatcher
// with the node's token: the request cannot be built, so nothing is sent and nothing is printed.
TEST_F(TunnelGateTest, ANodeIdThatIsADotSegmentSendsNothing) {
  Answer(200, R"({"tincEnabled":true})");
  for (const std::string node_id : {".", ".."}) {
    SCOPED_TRACE(node_id);
    CommandResult result = RunWithDispatcher(node_id);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 1) << result.error_output;
    // The \" pairs appear because the log writes msg as a quoted value and escapes the quotes
    // inside it.
    const std::string error = "invalid node id \\\"" + node_id + "\\\": a URL path segment cannot be";
    EXPECT_NE(LogText().find("level=error msg=\"failed creating http request: [" + error), std::string::npos)
        << LogText();
    EXPECT_NE(LogText().find("level=fatal msg=\"" + error), std::string::npos) << LogText();
  }
  // Both dot-segment ids fail before any connection, so the fake has recorded nothing.
  EXPECT_TRUE(service_->requests().empty());
}

// A token that would add a header of its own (stored so through the installer) is refused: the
// request is never sent.
TEST_F(TunnelGateTest, ATokenWithALineBreakSendsNothing) {
  Answer(200, R"({"tincEnabled":true})");
  // The C++ literal yields the text T\r\nX-Injected in the TOML file, which the parser decodes to
  // a real CR LF inside the token.
  CommandResult result = Run({"--config", DispatcherConfig("T\\r\\nX-Injected: via-installer"), "--node.id=node-1",
                              "--pathsPrefix", dir_.path().string()});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_NE(LogText().find("level=error msg=\"failed http request: [http GET "), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("the value of header Authorization holds a line break or NUL"), std::string::npos);
  // The refused header value is not echoed into the log.
  EXPECT_EQ(LogText().find("via-installer"), std::string::npos) << LogText();
}

TEST_F(TunnelGateTest, WithoutAConfigurationFileUsesThePlaceholderDispatcher) {
  // Answer is never called here, so service_ stays null and no dispatcher config is written. This
  // also checks the two-argument "--node.id n" form.
  CommandResult result = Run({"--node.id", "n", "--pathsPrefix", dir_.path().string()});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exit_status, 1);
  // The built-in dispatcher cannot be reached from here: the request failed, nothing else did.
  EXPECT_NE(LogText().find("level=error msg=\"failed http request: ["), std::string::npos) << LogText();
}

TEST_F(TunnelGateTest, EachRunLeavesOnlyItsOwnLinesInAPrivateLogFile) {
  Answer(200, R"({"tincEnabled":true})");
  ASSERT_EQ(RunWithDispatcher().exit_status, 0);
  Answer(200, "{}");
  ASSERT_EQ(RunWithDispatcher().exit_status, 0);
  std::string log = LogText();
  // The first run logged "turn on tinc"; its absence after the second run shows each run truncates
  // the log.
  EXPECT_EQ(log.find("turn on tinc"), std::string::npos) << log;
  EXPECT_NE(log.find("There is no tincEnabled"), std::string::npos);
  EXPECT_TRUE(log.starts_with("time=\"")) << log;
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "data/log/tunnelgate.log").c_str(), &st), 0);
  // Only the permission bits are compared: the owner can read and write, and the group and others
  // can only read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TunnelGateTest, FailuresBeforeTheRequestLeaveStandardOutputEmpty) {
  Answer(200, R"({"tincEnabled":true})");
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    bool says_why_on_standard_error;
  };
  const std::string prefix = dir_.path().string();
  // The table is built after Answer, because DispatcherConfig reads the fake's URL.
  const std::vector<Case> cases = {
      {{"--config", DispatcherConfig(), "--pathsPrefix", prefix + "/missing"}, 1, true},  // no log folder
      {{"--config", WriteConfig("[clients\nbroken", "bad.toml"), "--pathsPrefix", prefix}, 1, true},
      // A URL that does not parse is told in the log file only.
      {{"--config", WriteConfig("[clients.iot_dispatcher]\nurl = \"::not a url\"\n", "bad_url.toml"), "--pathsPrefix",
        prefix},
       1,
       false},
      {{"--unknown"}, 2, true},
      {{"--config"}, 2, true},
      {{"--help"}, 2, true},
      {{"-h"}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    CommandResult result = Run(c.args);
    // Standard output stays empty in every case. Usage errors, including --help and -h, exit with
    // 2, and the other failures exit with 1.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, c.exit_status) << result.error_output;
    EXPECT_EQ(!result.error_output.empty(), c.says_why_on_standard_error) << result.error_output;
  }
  // This line comes from the bad_url case, whose failure is reported only in the log, as its
  // says_why_on_standard_error value of false requires.
  EXPECT_NE(LogText().find("failed creating http request: ["), std::string::npos) << LogText();
}

// What the shared parts write on standard error (a configuration file that does not parse) is in
// the key=value form of the log file, with the configuration manager's context.
TEST_F(TunnelGateTest, StandardErrorLinesAreKeyValueLines) {
  CommandResult result =
      Run({"--config", WriteConfig("[clients\nbroken", "bad.toml"), "--pathsPrefix", dir_.path().string()});
  EXPECT_EQ(result.exit_status, 1);
  const std::string& text = result.error_output;
  EXPECT_TRUE(text.starts_with("time=\"")) << text;
  EXPECT_NE(text.find("\" level=fatal msg=\"cannot load config from toml with error "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\" context=CONFIG_MANAGER\n")) << text;
  // Exactly one newline means the whole fatal report fits on a single key=value line.
  EXPECT_EQ(std::ranges::count(text, '\n'), 1) << text;
}

}  // namespace
}  // namespace tyvo::tunnelgate
