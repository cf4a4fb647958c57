#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/raw_connection/raw_connection.h"

#include "installation-service/kit/chunked_body.h"
#include "installation-service/kit/log.h"
#include "installation-service/kit/middlewares.h"
#include "installation-service/kit/router.h"
#include "installation-service/kit/server.h"
#include "installation-service/kit/waiting_room.h"
#include "libs/base/text.h"

namespace tyvo::kit {
namespace {

using namespace std::chrono_literals;
using tyvo::testing::RawConnection;

struct Body {
  std::string name;
  static Result<Body> Decode(const Json& json) {
    if (!json.is_object()) return Error("json: cannot unmarshal " + std::string(json.type_name()) + " into Body");
    Body body;
    if (json.contains("name") && json["name"].is_string()) body.name = json["name"];
    return body;
  }
  Error Validate() const {
    if (name.starts_with("bad")) return Error("name is " + name);
    return Error();
  }
};

// Captures the process-wide logger's lines in the service's layout.
class LogCapture {
 public:
  LogCapture() {
    logging::LogCore::Standard().SetFormatter(logging::Formatter(false, true));
    logging::LogCore::Standard().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
    });
  }
  ~LogCapture() {
    logging::LogCore::Standard().SetOutput(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Use(Recovery());
    UsePing(engine_);
    RouteGroup group =
        engine_.Group("/", {[](Context& c) { c.Set(kLoggerKey, logging::Logger().WithField("RID", "ab12")); },
                            HeaderFieldAuth("X-Discovery-Token", "secret-token")});
    group.POST("body", {RequestWrapper("body"), ValidateRequest<Body>(), [](Context& c) {
                          c.JSON(200, Json{{"name", (*c.Get<std::shared_ptr<const Body>>(kRequestInputKey))->name}});
                        }});
    group.GET("throw", {RequestWrapper("throw"), [](Context&) -> void { throw std::runtime_error("secret detail"); }});
    group.POST("empty", {[](Context& c) { c.JSON(200, Json{{"bytes", c.Body().size()}}); }});
    group.GET("teapot", {RequestWrapper("teapot"), [](Context& c) { c.AbortWithStatus(418); },
                         [](Context& c) {
                           c.JSON(200, Json{{"reached", true}});
                         }});
    ASSERT_TRUE(engine_.Bind("127.0.0.1", 0).ok());
    serving_ = std::thread([this] { stopped_ = engine_.Serve(); });
  }
  void TearDown() override {
    engine_.Stop();
    serving_.join();
    EXPECT_TRUE(stopped_);
  }
  httplib::Headers Token(std::string value = "secret-token") { return {{"X-Discovery-Token", std::move(value)}}; }

  LogCapture logs_;
  Engine engine_;
  std::thread serving_;
  bool stopped_ = false;
  httplib::Client Client() { return httplib::Client("127.0.0.1", engine_.port()); }
};

TEST_F(KitTest, PingNeedsNoTokenAndLogsNothing) {
  auto answer = Client().Get("/_ping");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"status":"OK"})");
  EXPECT_EQ(logs_.text(), "");
}

TEST_F(KitTest, WrongOrMissingTokenIs401WithoutTheValueInTheLog) {
  auto client = Client();
  for (const auto& headers : {httplib::Headers{}, Token("wrong-token-value"), Token("")}) {
    auto answer = client.Post("/body", headers, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, "");
  }
  std::string text = logs_.text();
  EXPECT_EQ(text.find("wrong-token-value"), std::string::npos);
  EXPECT_EQ(text.find("[START]"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] [RID=ab12] authorization token is invalid[RID=ab12]\n"), std::string::npos) << text;
}

TEST_F(KitTest, TokensMatchOnlyWhenEqualAndNeverEmpty) {
  EXPECT_TRUE(TokensMatch("abc", "abc"));
  EXPECT_FALSE(TokensMatch("abd", "abc"));
  EXPECT_FALSE(TokensMatch("abcd", "abc"));
  EXPECT_FALSE(TokensMatch("", ""));
}

TEST_F(KitTest, BodiesAreDecodedAndValidated) {
  auto client = Client();
  struct Case {
    std::string body;
    int status;
    std::string log;
  };
  const Case cases[] = {
      {R"({"name":"ok"})", 200, "[FINISH] [op=body] POST /body [status=200]"},
      {"{}", 200, ""},
      {R"({"name":"bad"})", 400, "Invalid request body: err:[name is bad]"},
      {"[1,2]", 400, "Error while parsing request body. err: [json: cannot unmarshal array into Body]"},
      {"not json", 400, "Error while parsing request body. err: [[json.exception.parse_error"},
      {R"({"name":"ok"} {"name":"again"})", 400, "Error while parsing request body"},
  };
  for (const Case& c : cases) {
    auto answer = client.Post("/body", Token(), c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.body;
    if (c.status != 200) {
      EXPECT_EQ(answer->body, "");
    }
    EXPECT_NE(logs_.text().find(c.log), std::string::npos) << c.body << "\n" << logs_.text();
  }
  EXPECT_NE(logs_.text().find("[INFO] [RID=ab12] [cl=] [START] [op=body] POST /body[RID=ab12]\n"), std::string::npos)
      << logs_.text();
}

// A posted value that the log shows (here in the validation message) cannot forge lines.
TEST_F(KitTest, PostedLineBreaksAndEscapesStayInTheirLine) {
  auto answer = Client().Post("/body", Token(), R"({"name":"bad\n[ERROR] forged\r\u001b[2J"})", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  std::string text = logs_.text();
  EXPECT_NE(text.find("[WARNING] [RID=ab12] Invalid request body: err:[name is bad\\n[ERROR] forged\\r\\x1b[2J]"
                      "[RID=ab12]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n[ERROR] forged"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\r\x1b"), std::string::npos) << text;
}

TEST_F(KitTest, StoppedChainsAndFailuresAnswerTheirStatus) {
  auto client = Client();
  auto teapot = client.Get("/teapot?x=%0Ay", Token());
  ASSERT_TRUE(teapot);
  EXPECT_EQ(teapot->status, 418);
  EXPECT_EQ(teapot->body, "");
  // The target is logged as sent, so an encoded line feed stays encoded.
  EXPECT_NE(logs_.text().find("[FINISH] [op=teapot] GET /teapot?x=%0Ay [status=418] [time="), std::string::npos)
      << logs_.text();

  auto thrown = client.Get("/throw", Token());
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->status, 500);
  EXPECT_EQ(thrown->body, "");
  for (const auto& [name, value] : thrown->headers) EXPECT_EQ(value.find("secret detail"), std::string::npos) << name;

  // Most clients send the body whole before they read: one refused for its length still reads 413.
  auto large = client.Post("/body", Token(), std::string((1 << 20) + 1, ' '), "application/json");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(large->body, "");
  auto missing = client.Get("/nowhere", Token());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// A client that goes on sending a body: the answer must come long before the body ends.
TEST_F(KitTest, BodiesAreReadOnlyPastTheGuardsOnKnownRoutesAndNeverPastTheCap) {
  struct Case {
    std::string head;
    bool chunked;
    std::string status;
  };
  const std::string token = "X-Discovery-Token: secret-token\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const std::string gigabyte = "Content-Length: 1073741824\r\n\r\n";
  const Case cases[] = {
      {"POST /body HTTP/1.1\r\nHost: x\r\n" + token + chunked, true, "HTTP/1.1 413"},
      {"POST /body HTTP/1.1\r\nHost: x\r\n" + token + gigabyte, false, "HTTP/1.1 413"},
      {"POST /body HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: wrong\r\n" + chunked, true, "HTTP/1.1 401"},
      {"POST /body HTTP/1.1\r\nHost: x\r\n" + gigabyte, false, "HTTP/1.1 401"},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\n" + token + chunked, true, "HTTP/1.1 404"},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\n" + gigabyte, false, "HTTP/1.1 404"},
  };
  const std::string piece(1 << 16, 'x');
  const std::string chunk = "10000\r\n" + piece + "\r\n";
  constexpr std::size_t kGiveUp = 32 << 20;  // sent without an answer: the server reads it all
  for (const Case& c : cases) {
    RawConnection connection(engine_.port());
    ASSERT_TRUE(connection.connected());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(c.head));
    std::size_t sent = 0;
    while (sent < kGiveUp && !connection.Readable(0ms) && connection.Send(c.chunked ? chunk : piece)) {
      sent += piece.size();
    }
    EXPECT_LT(sent, kGiveUp) << c.head;
    EXPECT_TRUE(connection.ReadToEnd().starts_with(c.status)) << c.head;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.head;
  }
  EXPECT_EQ(logs_.text().find("[START]"), std::string::npos) << logs_.text();
  EXPECT_NE(logs_.text().find(Format("request body refused: longer than %d bytes", EngineOptions{}.max_body_bytes)),
            std::string::npos)
      << logs_.text();
}

// A client that waits for "100 Continue" is told to send its body only once the route's guards let
// the request through: without the token it gets its 401 and no invitation.
TEST_F(KitTest, ContinueComesOnlyAfterTheTokenCheck) {
  struct Case {
    std::string token;
    std::string first;  // the first answer
    std::string last;   // the answer after the body, when invited
  };
  const std::string body = R"({"name":"late"})";
  for (const Case& c :
       {Case{"wrong", "HTTP/1.1 401", ""}, Case{"secret-token", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200"}}) {
    RawConnection connection(engine_.port());
    ASSERT_TRUE(connection.Send("POST /body HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: " + c.token +
                                "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n"));
    std::string first = connection.ReadSome();
    EXPECT_TRUE(first.starts_with(c.first)) << c.token << ": " << first;
    if (c.last.empty()) continue;
    ASSERT_TRUE(connection.Send(body));
    std::string last = first.substr(c.first.size()) + connection.ReadToEnd();
    EXPECT_TRUE(last.starts_with(c.last)) << last;
    EXPECT_TRUE(last.ends_with(R"({"name":"late"})")) << last;
  }
}

// A chunk size past the body cap, or chunk sizes whose sum passes it, is answered 413 as soon as its
// digits are in, without waiting for the data; a size line without end is refused as soon as it is
// longer than any real one.
TEST_F(KitTest, ChunkSizesPastTheCapAreRefusedAtOnce) {
  struct Case {
    std::string sent;
    std::string status;
  };
  const std::size_t cap = EngineOptions{}.max_body_bytes;
  const Case cases[] = {
      {"7fffffffffffffff\r\n", "HTTP/1.1 413"},
      {"ffffffffffffffffffffffffffff", "HTTP/1.1 413"},
      {Format("%x\r\n", cap + 1), "HTTP/1.1 413"},
      {Format("%x\r\n", cap / 2) + std::string(cap / 2, 'x') + Format("\r\n%x\r\n", cap / 2 + 1), "HTTP/1.1 413"},
      {std::string(1000, '0'), "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    RawConnection connection(engine_.port());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(
        "POST /body HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\nTransfer-Encoding: chunked\r\n\r\n" +
        c.sent));
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.sent.substr(0, 40) << ": " << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.sent.substr(0, 40);
  }
}

TEST_F(KitTest, APostWithNeitherLengthNorCodingHasAnEmptyBody) {
  RawConnection connection(engine_.port());
  ASSERT_TRUE(connection.connected());
  auto start = std::chrono::steady_clock::now();
  // The connection stays open: the server must not wait for more.
  ASSERT_TRUE(connection.Send("POST /empty HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\n\r\n"));
  std::string answer = connection.ReadToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"bytes":0})")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A head whose framing two readers could take two ways, or that is malformed, is answered 400 and
// its connection closed; a length repeated with the same value is one length. Routes without a
// body (the ping) are refused too: a second reader in front would still take the framing.
TEST_F(KitTest, AmbiguousOrMalformedFramingIsRefused) {
  struct Case {
    std::string name;
    std::string sent;
    std::string body;  // the answer's body when served; empty: refused 400
  };
  const std::string post = "POST /empty HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\n";
  const std::string ping = "GET /_ping HTTP/1.1\r\nHost: x\r\n";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  const Case cases[] = {
      {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", ""},
      {"a length and a list of lengths", post + "Content-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", ""},
      {"a percent-encoded length", post + "Content-Length: %33\r\n\r\nabc", ""},
      {"chunked, then identity", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + chunks,
       ""},
      {"a last coding that is not chunked", ping + "Transfer-Encoding: chunked, identity\r\n\r\n", ""},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, ""},
      {"a coding beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunks, ""},
      {"a space before the colon", post + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", ""},
      {"a coding in HTTP/1.0",
       "POST /empty HTTP/1.0\r\nX-Discovery-Token: secret-token\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, ""},
      {"a folded line", post + "Content-Length: 3\r\nX-Folded: a\r\n b\r\n\r\nabc", ""},
      {"a line ended by a bare line feed", post + "Content-Length: 3\nX-After: y\r\n\r\nabc", ""},
      {"a control byte in a value", ping + "X-Value: a\x01b\r\n\r\n", ""},
      {"the same length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", R"({"bytes":3})"},
      {"chunked", post + "Transfer-Encoding:\tChunked \r\n\r\n" + chunks, R"({"bytes":3})"},
  };
  for (const Case& c : cases) {
    RawConnection connection(engine_.port());
    ASSERT_TRUE(connection.Send(c.sent));
    // ReadToEnd returns once the server closes.
    std::string answer = connection.ReadToEnd();
    if (c.body.empty()) {
      EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << c.name;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << c.name << ": " << answer;
      EXPECT_TRUE(answer.ends_with(c.body)) << c.name << ": " << answer;
    }
  }
}

// A Range in a request changes nothing: the answer is whole, once, and a malformed one is no error.
TEST_F(KitTest, RangesAreIgnored) {
  struct Case {
    std::string sent;
    std::string body;
  };
  std::string many = "bytes=0-";
  for (int i = 0; i < 200; ++i) many += ",0-";
  const std::string post = "POST /empty HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\n";
  const Case cases[] = {
      {"GET /_ping HTTP/1.1\r\nHost: x\r\nRange: " + many + "\r\n\r\n", R"({"status":"OK"})"},
      {"GET /_ping HTTP/1.1\r\nHost: x\r\nRange: bytes=2-4\r\n\r\n", R"({"status":"OK"})"},
      {post + "Range: bytes=x\r\nContent-Length: 2\r\n\r\n{}", R"({"bytes":2})"},
  };
  for (const Case& c : cases) {
    RawConnection connection(engine_.port());
    ASSERT_TRUE(connection.Send(c.sent));
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << c.sent.substr(0, 60) << ": " << answer.substr(0, 200);
    std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(head_end + 4), c.body) << c.sent.substr(0, 60);
  }
}

// Header values are taken as sent: a token holding a percent sign matches itself, not what it
// would decode to.
TEST(EngineTokenTest, ATokenIsComparedAsSent) {
  Engine engine;
  engine.Group("/", {HeaderFieldAuth("X-Discovery-Token", "tok%41en")}).GET("in", {[](Context& c) {
                                                                              c.JSON(200, Json{{"in", true}});
                                                                            }});
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  struct Case {
    std::string token;
    std::string status;
  };
  for (const Case& c : {Case{"tok%41en", "HTTP/1.1 200 "}, Case{"tokAen", "HTTP/1.1 401 "}}) {
    RawConnection connection(engine.port());
    ASSERT_TRUE(connection.Send("GET /in HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: " + c.token + "\r\n\r\n"));
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.token << ": " << answer;
  }
  engine.Stop();
  serving.join();
}

// An exception while one connection is served, even one thrown while its answer is written (out of
// memory), ends that connection alone with an error line: the next request is served.
TEST(ServerTest, AFailureWhileAnsweringEndsOnlyItsConnection) {
  LogCapture logs;
  const EngineOptions options;
  Server server(options, [](const httplib::Request& request, httplib::Response& response, const BodySource&) {
    response.status = 200;
    if (request.path != "/fail") {
      response.set_content("fine", "text/plain");
      return;
    }
    response.set_content_provider(100, "text/plain",
                                  [](std::size_t, std::size_t, httplib::DataSink&) -> bool { throw std::bad_alloc(); });
  });
  ASSERT_TRUE(server.Bind("127.0.0.1", 0).ok());
  std::thread serving([&server] { server.Serve(); });
  for (const std::string path : {"/fail", "/fine"}) {
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string answer = connection.ReadToEnd();
    EXPECT_EQ(answer.ends_with("\r\n\r\nfine"), path == "/fine") << path << ": " << answer;
  }
  server.Stop();
  serving.join();
  EXPECT_NE(logs.text().find("[ERROR] serving a request failed: std::bad_alloc"), std::string::npos) << logs.text();
}

// Slow clients, each sending a byte of its request line now and then and coming back when cut
// off, outnumber the workers; a request beside them is still answered.
TEST(EngineLimitsTest, SlowClientsCannotHoldEveryWorker) {
  Engine engine(EngineOptions{.threads = 2, .request_timeout = 300ms, .read_timeout = 1s});
  UsePing(engine);
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  std::atomic<bool> stop = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < 4; ++i) {
    slow.emplace_back([&stop, port = engine.port()] {
      while (!stop) {
        RawConnection connection(port);
        while (!stop && connection.Send("G") && !connection.Readable(100ms)) {
        }
      }
    });
  }
  std::this_thread::sleep_for(200ms);  // the slow clients hold both workers
  httplib::Client client("127.0.0.1", engine.port());
  client.set_read_timeout(5s);
  auto start = std::chrono::steady_clock::now();
  auto answer = client.Get("/_ping");
  EXPECT_TRUE(answer && answer->status == 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stop = true;
  for (std::thread& thread : slow) thread.join();
  engine.Stop();
  serving.join();
}

// The head cap counts the request line and headers, not the body: a head of exactly the cap with
// a body of the body cap is served, one byte more is answered 431.
TEST_F(KitTest, TheHeadCapCountsTheHeadOnly) {
  const std::size_t cap = EngineOptions{}.max_head_bytes;
  const std::string body(EngineOptions{}.max_body_bytes, 'b');
  const std::string start = "POST /empty HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n";
  struct Case {
    std::size_t head;
    std::string status;
  };
  for (const Case& c : {Case{cap, "HTTP/1.1 200"}, Case{cap + 1, "HTTP/1.1 431"}}) {
    // Padding lines of at most 4000 bytes take the head to its size, the empty line included.
    std::string head = start;
    for (std::size_t pad = c.head - head.size() - 2; pad > 0;) {
      std::size_t line = pad > 4100 ? 4000 : pad;
      head += "X-Pad: " + std::string(line - 9, 'p') + "\r\n";
      pad -= line;
    }
    head += "\r\n";
    ASSERT_EQ(head.size(), c.head);
    RawConnection connection(engine_.port());
    ASSERT_TRUE(connection.Send(head + body));
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.head << ": " << answer.substr(0, 40);
    if (c.status.ends_with("200")) {
      EXPECT_TRUE(answer.ends_with(R"({"bytes":)" + std::to_string(body.size()) + "}")) << answer;
    }
  }
}

// Clients that each send a request head one byte per `interval` and, once the server closes
// their connection, come back after `pause`. Stopped and joined when the object goes.
class SlowClients {
 public:
  SlowClients(int port, int count, std::chrono::milliseconds interval, std::chrono::milliseconds pause) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([=, this] { Run(port, interval, pause); });
  }
  ~SlowClients() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  int connections() const { return connections_; }
  // How many connections the server closed sooner than `within` after they were made.
  int ClosedWithin(std::chrono::milliseconds within) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lifetimes_.begin(), lifetimes_.end(), [&](auto d) { return d < within; }));
  }

 private:
  void Run(int port, std::chrono::milliseconds interval, std::chrono::milliseconds pause) {
    while (!stop_) {
      RawConnection connection(port);
      auto opened = std::chrono::steady_clock::now();
      ++connections_;
      bool open = connection.Send("GET /_ping HTTP/1.1\r\nHost: x\r\nX-Slow: ");
      while (open && !stop_ && !connection.Readable(interval)) open = connection.Send("a");
      if (stop_) return;
      {
        std::lock_guard lock(mu_);
        lifetimes_.push_back(std::chrono::steady_clock::now() - opened);
      }
      for (auto end = std::chrono::steady_clock::now() + pause; !stop_ && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
      }
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::duration> lifetimes_;
  std::vector<std::thread> threads_;
};

// Waits up to `limit` for `condition`.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Pings the engine `count` times; each answer must come within `within`.
void ExpectPingsAnsweredWithin(int port, int count, std::chrono::milliseconds within) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto answer = client.Get("/_ping");
    EXPECT_TRUE(answer && answer->status == 200) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, within) << i;
  }
}

// Slow clients many times the workers, each cut off at its deadline and coming straight back: a
// valid request does not wait behind them. A worker that waited on one of them would delay a ping
// by about a deadline: the bound is well under that, and far above what a ping costs on a busy
// machine.
TEST(EngineLimitsTest, ManySlowClientsDoNotDelayAValidRequest) {
  constexpr auto kDeadline = 3s;
  Engine engine(EngineOptions{.threads = 2, .request_timeout = kDeadline, .read_timeout = 2s});
  UsePing(engine);
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  {
    SlowClients slow(engine.port(), 24, 100ms, 0ms);
    EXPECT_TRUE(Eventually([&slow] { return slow.connections() >= 24; }));
    ExpectPingsAnsweredWithin(engine.port(), 3, 1s);
  }
  engine.Stop();
  serving.join();
}

// More slow clients than the worker and the waiting places together, each coming back when
// closed: the surplus is closed long before its deadline, while valid requests still get in.
TEST(EngineLimitsTest, AFullWaitingRoomTurnsAwaySlowClientsButNotValidRequests) {
  constexpr auto kDeadline = 1000ms;
  Engine engine(
      EngineOptions{.threads = 1, .max_waiting_connections = 4, .request_timeout = kDeadline, .read_timeout = 2s});
  UsePing(engine);
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  {
    SlowClients slow(engine.port(), 12, 100ms, 250ms);
    EXPECT_TRUE(Eventually([&slow] { return slow.connections() >= 12; }));
    EXPECT_TRUE(Eventually([&] { return slow.ClosedWithin(kDeadline / 2) >= 7; }));
    ExpectPingsAnsweredWithin(engine.port(), 3, 3 * kDeadline);
  }
  engine.Stop();
  serving.join();
}

// At its deadline a client is cut off: one whose head is unfinished is closed without an answer
// (and holds no worker for a linger), one whose body is late is answered 400.
TEST(EngineLimitsTest, ClientsCutOffAtTheDeadline) {
  Engine engine(EngineOptions{.threads = 1, .request_timeout = 300ms, .read_timeout = 5s});
  UsePing(engine);
  engine.POST("/echo", {[](Context& c) { c.JSON(200, Json{{"bytes", c.Body().size()}}); }});
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  struct Case {
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {"GET /_ping HTTP/1.1\r\nHost: x\r\nX-Unfinished: a", ""},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    RawConnection connection(engine.port());
    ASSERT_TRUE(connection.Send(c.sent));
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(c.answer.empty() ? answer.empty() : answer.starts_with(c.answer)) << c.sent << ": " << answer;
  }
  engine.Stop();
  serving.join();
}

// A request that waited for the worker nearly to its deadline, and asked to be told to send its
// body, has time to send it once told: it is not invited and then cut off.
TEST(EngineLimitsTest, ABodyInvitedByContinueHasTimeToArrive) {
  Engine engine(EngineOptions{.threads = 1, .request_timeout = 1s, .read_timeout = 5s});
  engine.POST("/echo", {[](Context& c) { c.JSON(200, Json{{"bytes", c.Body().size()}}); }});
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  // Its body never comes: the worker is held until this request's deadline.
  RawConnection holder(engine.port());
  ASSERT_TRUE(holder.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
  std::this_thread::sleep_for(100ms);
  RawConnection invited(engine.port());
  ASSERT_TRUE(invited.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  EXPECT_EQ(invited.ReadSome(), "HTTP/1.1 100 Continue\r\n\r\n");
  std::this_thread::sleep_for(300ms);  // past the request's deadline, well within the body's time
  ASSERT_TRUE(invited.Send("{}"));
  std::string answer = invited.ReadToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"bytes":2})")) << answer;
  EXPECT_TRUE(holder.ReadToEnd().starts_with("HTTP/1.1 400"));
  engine.Stop();
  serving.join();
}

// A client answered before its body was read (refused, or no route) that goes on sending the
// body and reads only once it sent it all still gets its answer: the server waits for its close
// while it sends what its request announced (a body over the cap included, up to 32 times the
// cap). One that sends more than that, or anything after a request without a body, is closed at
// once, not at the read time-out.
TEST(EngineLimitsTest, AnEarlyAnswerWaitsOnlyForWhatTheClientStillOwes) {
  constexpr auto kReadTimeout = 3s;
  Engine engine(EngineOptions{.threads = 4, .max_body_bytes = 1000, .read_timeout = kReadTimeout});
  UsePing(engine);
  engine.Group("/", {HeaderFieldAuth("X-Discovery-Token", "secret-token")})
      .POST("echo", {[](Context& c) {
              c.JSON(200, Json{{"bytes", c.Body().size()}});
            }});
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  struct Case {
    std::string head;
    std::string body;    // sent in ten pieces, one every 100 ms
    std::string status;  // empty: the client sends 8000 bytes every 10 ms and is closed at once
  };
  const std::string within = "Content-Length: 1000\r\n\r\n", past = "Content-Length: 100000000\r\n\r\n";
  const std::string body(1000, 'x'), over_cap(5000, 'x');
  const std::string chunked = "3e8\r\n" + body + "\r\n0\r\n\r\n";
  const Case cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: wrong\r\n" + within, body, "HTTP/1.1 401"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: secret-token\r\n" + past, over_cap, "HTTP/1.1 413"},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\n" + within, body, "HTTP/1.1 404"},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked, "HTTP/1.1 404"},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\n" + past, "", ""},
      {"GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n", "", ""},
  };
  std::vector<std::thread> clients;
  for (const Case& c : cases) {
    clients.emplace_back([&c, port = engine.port(), give_up = 2 * kReadTimeout] {
      RawConnection connection(port);
      bool sent = connection.Send(c.head);
      const auto start = std::chrono::steady_clock::now();
      if (c.status.empty()) {
        while (sent && std::chrono::steady_clock::now() - start < give_up) {
          sent = connection.Send(std::string(8000, 'x'));
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(sent) << c.head;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.head;
        return;
      }
      const std::size_t piece = c.body.size() / 10;
      for (std::size_t at = 0; sent && at < c.body.size(); at += piece) {
        std::this_thread::sleep_for(100ms);
        sent = connection.Send(c.body.substr(at, piece));
      }
      EXPECT_TRUE(sent) << c.head;
      std::string answer = connection.ReadToEnd();
      EXPECT_TRUE(answer.starts_with(c.status)) << c.head << ": " << answer;
    });
  }
  for (std::thread& client : clients) client.join();
  engine.Stop();
  serving.join();
}

// Clients that connect and send nothing, each connecting again once the server closed it. Stopped
// and joined when the object goes.
class IdleClients {
 public:
  IdleClients(int port, int count) : thread_([this, port, count] { Run(port, count); }) {}
  ~IdleClients() {
    stop_ = true;
    thread_.join();
  }
  int connections() const { return connections_; }

 private:
  void Run(int port, int count) {
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < count && !stop_; ++i, ++connections_) clients.push_back(std::make_unique<RawConnection>(port));
    while (!stop_) {
      for (std::unique_ptr<RawConnection>& client : clients) {
        if (!client->Readable(0ms)) continue;
        client = std::make_unique<RawConnection>(port);
        ++connections_;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// A server whose process has far fewer descriptors than its room would take, beside idle clients
// that outnumber them and come back when closed: valid requests still get in soon, and a request
// that opens files of its own (as the store opens its journal) finds descriptors for them. The
// room is sized from the limit; a room sized as if the limit were higher still counts running out
// of descriptors at an accept as full and lets the idle ones make way.
TEST(EngineLimitsTest, IdleClientsPastTheDescriptorLimitMakeWayForValidRequests) {
  constexpr rlim_t kLimit = 128;
  constexpr int kIdle = 150;
  struct Case {
    const char* name;
    std::size_t descriptor_limit;
    const char* path;
  };
  const Case cases[] = {
      {"sized from the limit", 0, "/files"},
      {"sized past the limit", 100000, "/_ping"},
  };
  for (const Case& c : cases) {
    Engine engine(
        EngineOptions{.threads = 2, .descriptor_limit = c.descriptor_limit, .request_timeout = 1s, .read_timeout = 1s});
    UsePing(engine);
    engine.GET("/files", {[](Context& context) {
                 std::vector<UniqueFd> files;
                 for (int i = 0; i < 8; ++i) files.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                 bool opened =
                     std::all_of(files.begin(), files.end(), [](const UniqueFd& file) { return file.valid(); });
                 context.Status(opened ? 200 : 500);
               }});
    ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
    // The server runs in a child process, so that the limit is its own.
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = kLimit;
      if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) engine.Serve();
      ::_exit(1);
    }
    const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    {
      // One request first, while descriptors are free: a sanitised build checks the type of each
      // polymorphic object once, through a pipe it cannot open once they are all taken.
      RawConnection first(engine.port());
      ASSERT_TRUE(first.Send(request));
      ASSERT_TRUE(first.ReadToEnd().starts_with("HTTP/1.1 200")) << c.name;
    }
    {
      IdleClients idle(engine.port(), kIdle);
      EXPECT_TRUE(Eventually([&idle] { return idle.connections() >= kIdle; }));
      for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        RawConnection valid(engine.port());
        ASSERT_TRUE(valid.Send(request));
        std::string answer = valid.ReadToEnd();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.name << ", " << i << ": " << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name << ", " << i;
      }
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
  }
}

// Far more valid requests at once than the worker and the room hold: every one is answered, the
// surplus waiting in the listen backlog rather than being closed.
TEST(EngineLimitsTest, ValidRequestsPastTheRoomWaitAndAreAllAnswered) {
  Engine engine(EngineOptions{.threads = 1, .max_waiting_connections = 2});
  UsePing(engine);
  ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
  std::thread serving([&engine] { engine.Serve(); });
  constexpr int kClients = 40;
  std::latch gate(kClients);
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      gate.arrive_and_wait();
      RawConnection connection(engine.port());
      if (connection.Send("GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n") &&
          connection.ReadToEnd().starts_with("HTTP/1.1 200")) {
        ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kClients);
  engine.Stop();
  serving.join();
}

// No worker waits on a client: not on one whose head is unfinished or that sent nothing yet, nor on
// one that keeps its socket open after its answer. A valid request beside a few of them, one worker
// and a long deadline, is answered at once.
TEST(EngineLimitsTest, NoWorkerWaitsOnAClient) {
  struct Case {
    std::string name;
    std::string sent;
  };
  const Case cases[] = {
      {"idle", ""},
      {"unfinished head", "GET /_ping HTTP/1.1\r\nHost: x\r\nX-Slow: a"},
      {"open after the answer", "GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Engine engine(EngineOptions{.threads = 1, .request_timeout = 3s, .read_timeout = 3s});
    UsePing(engine);
    ASSERT_TRUE(engine.Bind("127.0.0.1", 0).ok());
    std::thread serving([&engine] { engine.Serve(); });
    std::vector<std::unique_ptr<RawConnection>> others;
    for (int i = 0; i < 4; ++i) {
      others.push_back(std::make_unique<RawConnection>(engine.port()));
      if (!c.sent.empty()) {
        ASSERT_TRUE(others.back()->Send(c.sent));
      }
    }
    std::this_thread::sleep_for(100ms);  // they are in
    auto start = std::chrono::steady_clock::now();
    RawConnection valid(engine.port());
    ASSERT_TRUE(valid.Send("GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(valid.ReadToEnd().starts_with("HTTP/1.1 200")) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    engine.Stop();
    serving.join();
  }
}

// One end of a socket pair in the room, the other the client's.
struct RoomClient {
  UniqueFd client, server;
  RoomClient() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client.reset(ends[0]);
    server.reset(ends[1]);
  }
  // Whether the room closed its end.
  bool Closed() const {
    pollfd entry{client.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }
};

// A full room closes the connection waiting longest without a head to let a new one in, but a
// connection whose head came since the room last looked is not that one: the room closes the next
// one without a head, or lets the new one in past its size by one and stays closed until it is
// back within it.
TEST(WaitingRoomTest, AHeadThatCameJustBeforeAnEvictionIsKept) {
  const EngineOptions options{.max_waiting_connections = 2, .request_timeout = 1s};
  const auto grace = options.request_timeout / 10;
  const std::string head = "GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n";
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const auto start = std::chrono::steady_clock::now();

  {  // No head came: the oldest is closed.
    WaitingRoom room(options, wake.get());
    RoomClient oldest, next, entering;
    room.Enter(std::move(oldest.server), start);
    room.Enter(std::move(next.server), start);
    ASSERT_FALSE(room.Open(start + grace / 2));
    ASSERT_TRUE(room.Open(start + grace));
    room.Enter(std::move(entering.server), start + grace);
    EXPECT_TRUE(oldest.Closed());
    EXPECT_FALSE(next.Closed());
  }
  {  // The oldest's head came: the next one is closed.
    WaitingRoom room(options, wake.get());
    RoomClient oldest, next, entering;
    room.Enter(std::move(oldest.server), start);
    room.Enter(std::move(next.server), start);
    ASSERT_EQ(::send(oldest.client.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_TRUE(room.Open(start + grace));
    room.Enter(std::move(entering.server), start + grace);
    ASSERT_FALSE(oldest.Closed());
    EXPECT_TRUE(next.Closed());
    std::optional<ArrivedRequest> taken = room.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->arrived, head);
  }
  {  // Both heads came: the new one is let in past the room's size.
    WaitingRoom room(options, wake.get());
    RoomClient oldest, next, entering;
    room.Enter(std::move(oldest.server), start);
    room.Enter(std::move(next.server), start);
    for (RoomClient* client : {&oldest, &next}) {
      ASSERT_EQ(::send(client->client.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    }
    ASSERT_TRUE(room.Open(start + grace));
    room.Enter(std::move(entering.server), start + grace);
    ASSERT_FALSE(oldest.Closed());
    ASSERT_FALSE(next.Closed());
    EXPECT_FALSE(entering.Closed());
    EXPECT_FALSE(room.Open(start + 3 * grace));
    ASSERT_TRUE(room.Take());
    EXPECT_TRUE(room.Open(start + 3 * grace));
  }
}

// The room and the lingering set keep their sizes under an ample descriptor limit and share what
// a low one leaves (past the reserve and the workers) two to one, never below one place each.
TEST(WaitingRoomTest, SizedFromTheDescriptorLimit) {
  struct Case {
    std::size_t max_waiting;
    std::size_t limit;
    std::size_t waiting, lingering;
  };
  const Case cases[] = {
      {512, 100000, 512, 256},  // ample
      {512, 256, 122, 62},      // 256 - 64 reserved - 8 workers = 184
      {4, 256, 4, 180},         // a small room leaves the rest to the lingering set
      {512, 16, 1, 1},          // below the reserve
  };
  for (const Case& c : cases) {
    RoomSizes sizes = SizeRoom(EngineOptions{.max_waiting_connections = c.max_waiting}, c.limit);
    EXPECT_EQ(sizes.waiting, c.waiting) << c.limit;
    EXPECT_EQ(sizes.lingering, c.lingering) << c.limit;
  }
}

TEST_F(KitTest, APortInUseIsRefused) {
  Engine second;
  Error error = second.Bind("127.0.0.1", engine_.port());
  EXPECT_FALSE(error.ok());
}

// Each case fed whole and a byte at a time: the same state and body.
TEST(ChunkedBodyTest, DecodesChunksWithinTheCap) {
  using State = ChunkedBody::State;
  struct Case {
    std::string bytes;
    State state;
    std::string body;
  };
  constexpr std::size_t kCap = 5;
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", State::kDone, "hello"},
      {"2;name=value\r\nhe\r\n3 \r\nllo\r\n0\r\nTrailer: ignored\r\n", State::kDone, "hello"},
      {"5\nhello\n0\n", State::kDone, "hello"},
      {"5\r\nhel", State::kMore, "hel"},
      {"6\r\n", State::kTooLong, ""},
      {"3\r\nhel\r\n3", State::kTooLong, "hel"},
      {"0000000000000000000000000000000000000006", State::kTooLong, ""},
      {"\r\n", State::kInvalid, ""},
      {"-1\r\n", State::kInvalid, ""},
      {"5\r\nhelloX", State::kInvalid, "hello"},
      {std::string(300, '0'), State::kInvalid, ""},
  };
  for (const Case& c : cases) {
    ChunkedBody whole(kCap);
    std::string body;
    EXPECT_EQ(whole.Feed(c.bytes, body), c.state) << c.bytes;
    EXPECT_EQ(body, c.body) << c.bytes;
    ChunkedBody piecewise(kCap);
    std::string pieces;
    State state = State::kMore;
    for (char byte : c.bytes) state = piecewise.Feed(std::string_view(&byte, 1), pieces);
    EXPECT_EQ(state, c.state) << c.bytes;
    EXPECT_EQ(pieces, c.body) << c.bytes;
  }
}

TEST(GenerateUIDTest, FourLowerCaseHexDigits) {
  for (int i = 0; i < 200; ++i) {
    std::string uid = GenerateUID(4);
    EXPECT_EQ(uid.size(), 4u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
  }
}

}  // namespace
}  // namespace tyvo::kit
