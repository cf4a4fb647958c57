/*
 * Exercises IotOTAClient against a FakeService that records every request it receives. Each test
 * checks two things: the requests the client sends (method, target path with escaped segments,
 * Authorization and Range headers), and how it turns the answers into versions, bytes or errors.
 * Each test builds a fake with a handler lambda, calls client methods, then inspects
 * fake.requests(). The download tests cover whole packages, cut transfers, resuming (a 206 HEAD
 * must come before a ranged GET) and streaming to a sink callback. Other tests cover folder-name
 * checks, per-copy timeouts, update-event posting and the event's JSON round trip.
 */
#include "libs/clients/ota/ota_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "libs/base/text.h"
#include "libs/clients/ota/folder_name.h"
#include "libs/clients/service/service_request.h"
#include "libs/clients/service/testing/fake_service.h"

namespace tyvo::ota {
namespace {

using namespace std::chrono_literals;
using service::FakeService;

// Ten distinct bytes, so a slice is easy to recognise: resuming at offset 4 must yield exactly
// "456789".
constexpr char kPackage[] = "0123456789";

// Every client here uses this token and the "stable" channel, which is why expected targets start
// "/version/stable" or "/download/stable" and Authorization reads "SARN-TOKEN ota-token".
IotOTAClient ClientOf(const FakeService& fake) { return IotOTAClient(fake.url(), "ota-token", "stable"); }

// Serves kPackage like a range-capable OTA service: HEAD answers 206, a ranged GET its slice.
void RangeCapableService(const httplib::Request& req, httplib::Response& res) {
  // A 206 to HEAD is what the client needs before it resumes; the GET leaves it to httplib to
  // serve the slice named by the Range header, or 416 when the range starts at the end.
  if (req.method == "HEAD") {
    res.status = 206;
  } else {
    res.set_content(kPackage, "application/octet-stream");
  }
}

// Each case pairs an answer with either the expected version or the exact error text; "{}" and
// "null" give an empty version without error, so a missing packageVersion is not a failure.
TEST(OtaClientTest, LatestVersionRequestAndAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string version;  // expected, when no error
    std::string error;    // expected error text, empty for none
  } cases[] = {
      {200, R"({"packageVersion":"1.2.0"})", "1.2.0", ""},
      {200, "{}", "", ""},
      {200, "null", "", ""},
      {500, "", "", "http status code 500"},
      {200, "<html>", "", "invalid JSON answer: \"<html>\""},
      {200, R"({"packageVersion":5})", "", "latest version answer: packageVersion is not a text"},
      {200, "[]", "", "latest version answer is not a JSON object"},
      {200, R"({"packageVersion":"../../etc"})", "", "invalid package version \"../../etc\": not a plain folder name"},
  };
  // A new fake per case, so requests() holds only this case's single request.
  for (const Case& c : cases) {
    FakeService fake([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    Result<std::string> version = ClientOf(fake).GetLatestVersion("node", "2.0", "node-7");
    if (c.error.empty()) {
      ASSERT_TRUE(version.ok()) << c.body << ": " << version.error().message();
      EXPECT_EQ(*version, c.version);
    } else {
      ASSERT_FALSE(version.ok()) << c.body;
      EXPECT_EQ(version.error().message(), c.error);
    }
    ASSERT_EQ(fake.requests().size(), 1u);
    service::RecordedRequest request = fake.requests()[0];
    EXPECT_EQ(request.method, "GET");
    // Channel, product and current version become path segments, and the requester becomes the
    // query parameter.
    EXPECT_EQ(request.target, "/version/stable/node/2.0?requester=node-7");
    EXPECT_EQ(request.Header("Authorization"), "SARN-TOKEN ota-token");
    // The client asks the server to close the connection after each answer.
    EXPECT_EQ(request.Header("Connection"), "close");
  }
}

// Each text is percent-encoded as one segment, so "beta/1" becomes "beta%2F1" and cannot split the
// path. Texts that fail the folder-name check are refused before any request is sent.
TEST(OtaClientTest, TextsAreEscapedInTheUrlAndBadFolderNamesNeverAsked) {
  FakeService fake;
  IotOTAClient client = ClientOf(fake);
  client.DistributionChannel = "beta/1";
  (void)client.GetLatestVersion("end point", "1.0+b", "a&b=c");
  (void)client.DownloadPackage("node", "2.0", "1.0+x", "n?1");
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0].target, "/version/beta%2F1/end%20point/1.0%2Bb?requester=a%26b%3Dc");
  EXPECT_EQ(fake.requests()[1].target, "/download/beta%2F1/node/2.0/1.0%2Bx?requester=n%3F1");

  // Every bad version is refused by all three calls without reaching the fake, so the count stays
  // at the two requests made above.
  for (const char* bad : {"..", ".", "", "a/b", "x y", "1.0~x"}) {
    EXPECT_FALSE(client.GetLatestVersion("endpoint", bad, "n").ok()) << bad;
    EXPECT_FALSE(client.DownloadPackage("node", "2.0", bad, "n").error.ok()) << bad;
    EXPECT_FALSE(client.DownloadPackageFromOffset("node", bad, "1.0", "n", 0).error.ok()) << bad;
  }
  EXPECT_EQ(fake.requests().size(), 2u);
}

// Percent-encoding leaves "." and ".." unchanged, so the client must refuse them as channel or
// product itself; the fake must see no request at all.
TEST(OtaClientTest, AChannelOrProductThatIsADotSegmentIsNeverAsked) {
  FakeService fake;
  for (const char* dots : {".", ".."}) {
    IotOTAClient client = ClientOf(fake);
    client.DistributionChannel = dots;
    EXPECT_FALSE(client.GetLatestVersion("endpoint", "2.0", "n").ok()) << dots;
    EXPECT_FALSE(client.DownloadPackage("node", "2.0", "1.0", "n").error.ok()) << dots;
    client.DistributionChannel = "stable";
    // The channel is reset first, so only the product is at fault and the message names it.
    Error refused = client.DownloadPackageFromOffset(dots, "2.0", "1.0", "n", 0).error;
    EXPECT_EQ(refused.message(), Format("invalid product \"%s\": a URL path segment cannot be \".\" or \"..\"", dots));
  }
  EXPECT_TRUE(fake.requests().empty());
}

// "..." is accepted because only "." and ".." are dot segments; empty texts, both slash kinds, a
// trailing space and non-ASCII bytes are refused.
TEST(OtaClientTest, FolderNames) {
  for (const char* good : {"2.0", "1.2.0-rc1", "v1_0+build.7", "..."}) EXPECT_TRUE(IsFolderName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "1.0 ", "\xc3\xa9"}) EXPECT_FALSE(IsFolderName(bad)) << bad;
}

// A plain GET fills download.bytes with the whole package. A 404 gives an error carrying that
// status, and its "not here" body is not returned as bytes.
TEST(OtaClientTest, WholeDownload) {
  FakeService fake(RangeCapableService);
  Download download = ClientOf(fake).DownloadPackage("node", "2.0", "1.3.0", "node-7");
  ASSERT_TRUE(download.error.ok()) << download.error.message();
  EXPECT_EQ(download.bytes, kPackage);
  EXPECT_EQ(fake.requests()[0].target, "/download/stable/node/2.0/1.3.0?requester=node-7");

  FakeService missing([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  download = ClientOf(missing).DownloadPackage("node", "2.0", "1.3.0", "node-7");
  EXPECT_EQ(download.error.message(), "http status code 404");
  EXPECT_EQ(service::StatusCodeOf(download.error), 404);
  EXPECT_EQ(download.bytes, "");
}

// The provider announces 1000 bytes but fails after 5, so the error comes back together with the 5
// bytes that did arrive.
TEST(OtaClientTest, CutDownloadGivesTheBytesReceivedWithTheError) {
  FakeService fake([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("01234", 5);
      return true;
    });
  });
  Download download = ClientOf(fake).DownloadPackage("node", "2.0", "1.3.0", "node-7");
  EXPECT_FALSE(download.error.ok());
  EXPECT_EQ(download.bytes, "01234");
}

// Resuming at offset 4 sends HEAD to the same target, then a GET with Range "bytes=4-" and the
// token; offset 0 still takes the ranged path.
TEST(OtaClientTest, ResumedDownloadAsksForTheRestAfterA206Head) {
  FakeService fake(RangeCapableService);
  Download download = ClientOf(fake).DownloadPackageFromOffset("node", "2.0", "1.3.0", "node-7", 4);
  ASSERT_TRUE(download.error.ok()) << download.error.message();
  EXPECT_EQ(download.bytes, "456789");

  std::vector<service::RecordedRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/download/stable/node/2.0/1.3.0?requester=node-7");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].Header("Range"), "bytes=4-");
  EXPECT_EQ(requests[1].Header("Authorization"), "SARN-TOKEN ota-token");

  // The same fake is reused and its requests accumulate, hence the check on back().
  download = ClientOf(fake).DownloadPackageFromOffset("node", "2.0", "1.3.0", "node-7", 0);
  EXPECT_EQ(download.bytes, kPackage);
  EXPECT_EQ(fake.requests().back().Header("Range"), "bytes=0-");
}

// Every case must end in kUnsupportedPartialDownload with no bytes; `requests` shows whether the
// client gave up after HEAD or only after the GET.
TEST(OtaClientTest, ResumeRefusedWithoutA206HeadOrA206Answer) {
  struct Case {
    const char* name;
    FakeService::Handler handler;
    std::size_t requests;  // HEAD alone, or HEAD and GET
  } cases[] = {
      {"HEAD answered 404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; }, 1},
      {"HEAD answered 200 with Accept-Ranges",
       [](const httplib::Request&, httplib::Response& res) { res.set_header("Accept-Ranges", "bytes"); }, 1},
      {"HEAD answered 206 without Accept-Ranges bytes",
       [](const httplib::Request&, httplib::Response& res) {
         // A 206 alone is not enough when Accept-Ranges explicitly says "none".
         res.status = 206;
         res.set_header("Accept-Ranges", "none");
       },
       1},
      {"range answered with the whole body and no Content-Range",
       [](const httplib::Request& req, httplib::Response& res) {
         // HEAD passes, but the GET streams all ten bytes without Content-Range; the client must
         // not take them for the asked slice.
         if (req.method == "HEAD") {
           res.status = 206;
           return;
         }
         res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
           sink.write(kPackage, 10);
           sink.done();
           return true;
         });
       },
       2},
      {"offset at the end of a whole file (416)", RangeCapableService, 2},
  };
  for (const Case& c : cases) {
    FakeService fake(c.handler);
    Download download = ClientOf(fake).DownloadPackageFromOffset("node", "2.0", "1.3.0", "node-7", 10);
    EXPECT_TRUE(download.error.Is(kUnsupportedPartialDownload)) << c.name << ": " << download.error.message();
    // rfind with position 0 returns 0 only when the message starts with that prefix.
    EXPECT_EQ(download.error.message().rfind("unsupported partial download", 0), 0u) << c.name;
    EXPECT_EQ(download.bytes, "") << c.name;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
  }
}

// A failing HEAD reports its own status rather than the unsupported-partial error, and no GET
// follows.
TEST(OtaClientTest, ResumeFailuresKeepTheirCause) {
  FakeService broken([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  Download download = ClientOf(broken).DownloadPackageFromOffset("node", "2.0", "1.3.0", "node-7", 3);
  EXPECT_EQ(download.error.message(), "http status code 500");
  EXPECT_EQ(broken.requests().size(), 1u);

  FakeService cut([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.status = 206;
      return;
    }
    res.set_content_provider(10, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      // The provider first runs at offset 3, the range start, and writes bytes 3..5. Its next call
      // at offset 6 fails, so "345" is all the client received.
      if (offset > 3) return false;  // dies after bytes 3..5
      sink.write(kPackage + offset, 3);
      return true;
    });
  });
  download = ClientOf(cut).DownloadPackageFromOffset("node", "2.0", "1.3.0", "node-7", 3);
  EXPECT_FALSE(download.error.ok());
  EXPECT_EQ(download.bytes, "345");
}

// The 300 ms handler outlasts 50 ms but not 5 s. `patient` is a copy of `fast`, so the test shows
// that changing a copy's timeout leaves the original's unchanged. A default-constructed client
// reports zero.
TEST(OtaClientTest, TimeOutIsPerCopy) {
  FakeService slow([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content("{}", "application/json");
  });
  IotOTAClient fast = ClientOf(slow);
  fast.SetTimeout(50ms);
  IotOTAClient patient = fast;
  patient.SetTimeout(5s);
  EXPECT_FALSE(fast.GetLatestVersion("node", "2.0", "n").ok());
  EXPECT_TRUE(patient.GetLatestVersion("node", "2.0", "n").ok());
  EXPECT_EQ(fast.timeout(), 50ms);
  EXPECT_EQ(IotOTAClient().timeout(), Duration::zero());
}

TEST(OtaClientTest, UnreachableServiceIsATransportError) {
  // A failed connection gives an error with no HTTP status, which StatusCodeOf reports as 0.
  IotOTAClient client("http://127.0.0.1:1", "t", "stable");
  Result<std::string> version = client.GetLatestVersion("node", "2.0", "n");
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(service::StatusCodeOf(version.error()), 0);
}

// Only 200 and 206 count as accepted; 201 fails like 500. The body is the event's ordered JSON
// with the fraction trimmed (500 ms becomes ".5"), sent with no Content-Type header.
TEST(OtaClientTest, TrackUpdatePostsTheEventWithoutContentType) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {206, true}, {201, false}, {500, false}};
  for (const Case& c : cases) {
    FakeService fake([&](const httplib::Request&, httplib::Response& res) { res.status = c.status; });
    UpdateEvent event{"EP:01", "endpoint",
                      "1.0",   "1.1",
                      true,    SysTime(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + 12h + 500ms};
    Error err = ClientOf(fake).TrackUpdate(event);
    EXPECT_EQ(err.ok(), c.ok) << c.status;
    ASSERT_EQ(fake.requests().size(), 1u);
    service::RecordedRequest request = fake.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/trackupdate");
    EXPECT_FALSE(request.HasHeader("Content-Type"));
    EXPECT_EQ(request.Header("Authorization"), "SARN-TOKEN ota-token");
    EXPECT_EQ(request.body,
              R"({"deviceId":"EP:01","deviceType":"endpoint","previousVersion":"1.0","targetVersion":"1.1",)"
              R"("success":true,"updatedAt":"2024-03-01T12:00:00.5Z"})");
  }
}

// The process's peak resident memory so far, in KiB.
long PeakResidentKiB() {
  // Finds the VmHWM line, the resident-memory high-water mark. stol skips the spaces after the
  // 6-character label and stops at " kB"; 0 is returned when no such line exists.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A 512 MiB package is served in 64 KiB pieces and only counted by the sink. The peak resident
// memory may grow by under 64 MiB, which fails if the client holds the package in memory. With a
// sink, `bytes` stays empty and `received` counts what was streamed.
TEST(OtaClientTest, APackageGoesToItsSinkAsItArrives) {
  constexpr std::size_t kPackageBytes = 512u << 20;
  constexpr std::size_t kPiece = 64 << 10;
  const std::string piece(kPiece, 'p');
  FakeService fake([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kPackageBytes, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each write is capped by what httplib asked for, by one piece, and
                               // by what remains before the end.
                               sink.write(piece.data(), std::min({length, kPiece, kPackageBytes - offset}));
                               return true;
                             });
  });
  const long peak_before = PeakResidentKiB();
  std::size_t written = 0;
  Download download = ClientOf(fake).DownloadPackage("node", "2.0", "1.0.0", "node-7", [&](std::string_view bytes) {
    written += bytes.size();
    return Error();
  });
  ASSERT_TRUE(download.error.ok()) << download.error.message();
  EXPECT_EQ(written, kPackageBytes);
  EXPECT_EQ(download.received, kPackageBytes);
  EXPECT_TRUE(download.bytes.empty());
  EXPECT_LT(PeakResidentKiB() - peak_before, 64 << 10) << "KiB more at the peak";

  // A sink's error ends the download.
  download = ClientOf(fake).DownloadPackage("node", "2.0", "1.0.0", "node-7",
                                            [](std::string_view) { return Error("no space left on device"); });
  EXPECT_EQ(download.error.message(), "no space left on device");
}

// The sink sees only bytes of the asked range ("456789" from offset 4). An answer that ignores the
// range, or an error page, must reach it not at all.
TEST(OtaClientTest, OnlyTheRequestedRangeReachesTheSink) {
  std::string received;
  auto sink = [&](std::string_view bytes) {
    received.append(bytes);
    return Error();
  };
  FakeService fake(RangeCapableService);
  Download resumed = ClientOf(fake).DownloadPackageFromOffset("node", "2.0", "1.0.0", "node-7", 4, sink);
  ASSERT_TRUE(resumed.error.ok()) << resumed.error.message();
  EXPECT_EQ(received, "456789");
  EXPECT_EQ(resumed.received, 6u);

  received.clear();
  FakeService whole([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.status = 206;
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      sink.write(kPackage, 10);  // the range ignored
      sink.done();
      return true;
    });
  });
  Download refused = ClientOf(whole).DownloadPackageFromOffset("node", "2.0", "1.0.0", "node-7", 4, sink);
  EXPECT_TRUE(refused.error.Is(kUnsupportedPartialDownload)) << refused.error.message();
  EXPECT_EQ(received, "");

  FakeService missing([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>not here</html>", "text/html");
  });
  Download failed = ClientOf(missing).DownloadPackage("node", "2.0", "1.0.0", "node-7", sink);
  EXPECT_EQ(failed.error.message(), "http status code 404");
  EXPECT_EQ(received, "") << "an error page is not the package";
}

// The 2 MiB value exceeds the 1048576-byte cap on JSON answers, so reading fails on length before
// any parsing.
TEST(OtaClientTest, JsonAnswersAreBoundedToOneMebibyte) {
  FakeService fake([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"packageVersion":")" + std::string(2 << 20, '1') + R"("})", "application/json");
  });
  Result<std::string> version = ClientOf(fake).GetLatestVersion("node", "2.0", "node-7");
  ASSERT_FALSE(version.ok());
  EXPECT_NE(version.error().message().find("response body longer than 1048576 bytes"), std::string::npos)
      << version.error().message();
}

// ToJson followed by UpdateEventFromJson gives back an equal event, nanoseconds included. A
// wrongly typed field or a non-object is refused.
TEST(OtaClientTest, UpdateEventReadsBackFromItsJson) {
  UpdateEvent event{"node-1", "node", "1.0",
                    "1.1",    false,  SysTime(std::chrono::sys_days(std::chrono::year(2025) / 1 / 2)) + 123456789ns};
  Result<UpdateEvent> back = UpdateEventFromJson(nlohmann::json::parse(ToJson(event).dump()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, event);
  EXPECT_FALSE(UpdateEventFromJson(nlohmann::json::parse(R"({"success":"yes"})")).ok());
  EXPECT_FALSE(UpdateEventFromJson(nlohmann::json::parse(R"({"updatedAt":"yesterday"})")).ok());
  EXPECT_FALSE(UpdateEventFromJson(nlohmann::json::parse("[]")).ok());
}

}  // namespace
}  // namespace tyvo::ota
