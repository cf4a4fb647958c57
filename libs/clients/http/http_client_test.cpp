/*
 * Runs Send against a cpp-httplib server on a loopback port and checks what the client promises:
 * headers and body arrive as given, any status is a response, header values that could break their
 * line are refused before anything is sent, errors leave the URL's query out of their text, and a
 * cut transfer keeps what arrived. Each test adds its routes first and then calls Start.
 */
#include "libs/clients/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/clients/http/testing/loopback_server.h"

namespace tyvo::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientTest, PostsBodyAndHeadersAndReadsTheAnswer) {
  LoopbackServer loopback;
  loopback.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The echoed header shows the request header arrived; the client then asks for it in lower
    // case, as Response::Header ignores case.
    res.set_header("X-Seen", req.get_header_value("X-Token"));
    res.set_content("got " + req.body, "text/plain");
  });
  loopback.Start();

  Request request;
  request.method = "POST";
  request.url = loopback.url("/echo");
  // Content-Type is set by hand, since Send adds none of its own.
  request.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
  request.body = "{\"a\":1}";
  Result<Response> r = Send(request);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "got {\"a\":1}");
  EXPECT_EQ(r->Header("x-seen"), "abc");
}

// A value from outside (a token stored by the installer) cannot add headers of its own: a header
// that would break its line is refused and the request never leaves.
TEST(HttpClientTest, HeadersThatWouldBreakTheirLineAreRefusedUnsent) {
  LoopbackServer loopback;
  // Atomic because the handler runs on the server's thread while the test reads the count on its
  // own.
  std::atomic<int> requests = 0;
  loopback.server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    res.set_content(req.has_header("X-Injected") ? "injected" : "clean", "text/plain");
  });
  loopback.Start();

  // Each entry has a CR, LF or NUL in its value or name, a name with a space, or an empty name.
  const Headers refused[] = {
      {{"Authorization", "SARN-TOKEN T\r\nX-Injected: via-installer"}},
      {{"Authorization", "T\nX-Injected: a"}},
      {{"Authorization", "T\rX-Injected: a"}},
      {{"Authorization", std::string("T\0X", 3)}},
      {{"X-Injected: a\r\nAuthorization", "T"}},
      {{"Bad Name", "T"}},
      {{"", "T"}},
  };
  for (const Headers& headers : refused) {
    // The query lets the loop check that the error text drops it, and that the text after an
    // injected line break is not echoed.
    Result<Response> r = Send({.url = loopback.url("/x?token=secret"), .headers = headers});
    ASSERT_FALSE(r.ok()) << headers[0].name;
    std::string message = r.error().message();
    EXPECT_TRUE(message.starts_with("http GET " + loopback.url("/x") + ": ")) << message;
    EXPECT_EQ(message.find("via-installer"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
  Result<Response> injected = Send({.url = loopback.url("/x"), .headers = {{"Authorization", "SARN-TOKEN T\r\nX"}}});
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().message(),
            "http GET " + loopback.url("/x") + ": the value of header Authorization holds a line break or NUL");

  // A tab inside a value is not a line break, so this request goes out and is the one the handler
  // counts.
  Result<Response> clean = Send({.url = loopback.url("/x"), .headers = {{"Authorization", "SARN-TOKEN T\tX"}}});
  ASSERT_TRUE(clean.ok()) << clean.error().message();
  EXPECT_EQ(clean->body, "clean");
  // None of the eight refused requests reached the handler.
  EXPECT_EQ(requests, 1) << "only the clean request arrived";
}

TEST(HttpClientTest, ErrorStatusIsAResponse) {
  LoopbackServer loopback;
  loopback.Start();
  // No route is registered, so the server answers 404, which Send returns as a response.
  Result<Response> r = Send({.url = loopback.url("/missing")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 404);
}

TEST(HttpClientTest, TimeOutAndLimitsAreErrorsWithoutTheQuery) {
  LoopbackServer loopback;
  loopback.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(500ms);
    res.set_content("late", "text/plain");
  });
  loopback.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  loopback.Start();

  // The handler sleeps 500 ms against a 50 ms limit, so the exchange times out.
  Result<Response> slow = Send({.url = loopback.url("/slow?token=secret"), .timeout = 50ms});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message().find("secret"), std::string::npos) << slow.error().message();

  // 4096 body bytes against a 1000-byte bound.
  Result<Response> big = Send({.url = loopback.url("/big"), .max_response_bytes = 1000});
  EXPECT_FALSE(big.ok());
}

TEST(HttpClientTest, PostWithoutContentTypeSendsNone) {
  LoopbackServer loopback;
  bool had_content_type = true;
  loopback.server().Post("/plain", [&](const httplib::Request& req, httplib::Response&) {
    had_content_type = req.has_header("Content-Type");
  });
  loopback.Start();

  Result<Response> r = Send({.method = "POST", .url = loopback.url("/plain"), .body = "{}"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(had_content_type);
}

TEST(HttpClientTest, CutTransferKeepsWhatArrived) {
  LoopbackServer loopback;
  loopback.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      // The provider announces 100 bytes but writes only 10 before giving up, so a status and a
      // partial body arrive before the transfer fails.
      if (offset > 0) return false;  // drops the connection after the first piece
      sink.write("0123456789", 10);
      return true;
    });
  });
  loopback.Start();

  // The two-argument Send keeps what arrived; the Result form would drop it.
  Response response;
  Error err = Send({.url = loopback.url("/cut")}, response);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "0123456789");
}

TEST(HttpClientTest, RefusesOtherProtocolsAndUnreachableHosts) {
  EXPECT_FALSE(Send({.url = "file:///etc/passwd"}).ok());
  EXPECT_FALSE(Send({.url = "http://127.0.0.1:1/", .timeout = 1s}).ok());
}

}  // namespace
}  // namespace tyvo::http
