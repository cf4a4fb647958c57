/*
 * Drives IotEventClient against a FakeService loopback server and checks the requests it recorded.
 * Covered are the path and the escaped device id, the token and connection headers, the missing
 * content type and the exact bodies with their keys in order. Dot-segment ids, statuses,
 * unwritable values, number forms and time-outs are covered too. Most cases build their own fake,
 * so an empty request list shows that nothing was sent.
 */
#include "libs/clients/tracking/event_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "libs/clients/service/testing/fake_service.h"

namespace tyvo::tracking {
namespace {

using namespace std::chrono_literals;
using service::FakeService;

TrackingEvent SampleEvent() {
  TrackingEvent event;
  // A non-zero id, to show that it stays out of the body.
  event.id = 99;
  event.Category = "ota";
  event.DeviceId = "node-1";
  // 2024-05-06 plus 1.25 s, which the body expects written trimmed as "2024-05-06T00:00:01.25Z".
  event.EventTime = SysTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6)) + 1s + 250ms;
  event.Label = "done";
  event.Value = 1.5;
  event.HWRevision = "2.0";
  event.FWVersion = "1.2.0";
  event.Uptime = 3600;
  return event;
}

TEST(EventClientTest, DeviceEventPostsItsKeysInOrderWithoutIdOrContentType) {
  FakeService fake;
  IotEventClient client(fake.url(), "track-token");
  // The slash in "node/1" must reach the server as %2F inside a single path segment.
  ASSERT_TRUE(client.TrackDeviceEvent("node/1", SampleEvent()).ok());

  ASSERT_EQ(fake.requests().size(), 1u);
  service::RecordedRequest request = fake.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/trackevent/node%2F1");
  EXPECT_EQ(request.Header("Authorization"), "SARN-TOKEN track-token");
  EXPECT_EQ(request.Header("Connection"), "close");
  // Post sets no Content-Type, and the test expects none to arrive.
  EXPECT_FALSE(request.HasHeader("Content-Type"));
  EXPECT_EQ(request.body,
            R"({"category":"ota","deviceId":"node-1","eventTime":"2024-05-06T00:00:01.25Z","label":"done",)"
            R"("value":1.5,"hwRevision":"2.0","fwVersion":"1.2.0","Uptime":3600})");
}

// "." and ".." would be resolved away in the URL, posting the event to another path of the service;
// they are refused before anything is sent.
TEST(EventClientTest, DeviceIdsThatAreDotSegmentsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string device_id;
    // An empty target marks an id that must be refused.
    std::string target;  // empty: refused
  } cases[] = {
      {".", ""},
      {"..", ""},
      {".n", "/trackevent/.n"},
      {"../x", "/trackevent/..%2Fx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_id);
    // A fresh fake for each case, so the emptiness check covers only this id.
    FakeService fake;
    Error err = IotEventClient(fake.url(), "t").TrackDeviceEvent(c.device_id, SampleEvent());
    if (c.target.empty()) {
      EXPECT_EQ(err.message(),
                "invalid device id \"" + c.device_id + "\": a URL path segment cannot be \".\" or \"..\"");
      EXPECT_TRUE(fake.requests().empty());
      continue;
    }
    // ".n" and "../x" are not dot segments: the first passes as it is, the second has its slash
    // escaped, so both stay under /trackevent/.
    ASSERT_TRUE(err.ok()) << err.message();
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target, c.target);
  }
}

TEST(EventClientTest, StatisticsPostToTheirPathsWithTheCommonKeysFirst) {
  FakeService fake;
  IotEventClient client(fake.url(), "t");
  // Aggregate initialisation fills BackoffSleep, EpSlots and FreeSleep in declaration order; a
  // fourth value goes to ConsumptionLength or EpCount.
  ASSERT_TRUE(client.TrackMEPStatsBackoffSleep({1, 2, 3}).ok());
  ASSERT_TRUE(client.TrackMEPStatsEPConsumed({1, 2, 3, 4}).ok());
  ASSERT_TRUE(client.TrackMEPStatsSamplePackage({1, 2, 3, 5}).ok());

  std::vector<service::RecordedRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/trackmultiepstats/backoffsleep");
  EXPECT_EQ(requests[0].body, R"({"backoffSleep":1,"epSlots":2,"freeSleep":3})");
  EXPECT_EQ(requests[1].target, "/trackmultiepstats/epconsumed");
  EXPECT_EQ(requests[1].body, R"({"backoffSleep":1,"epSlots":2,"freeSleep":3,"consumptionLength":4})");
  EXPECT_EQ(requests[2].target, "/trackmultiepstats/samplepackage");
  EXPECT_EQ(requests[2].body, R"({"backoffSleep":1,"epSlots":2,"freeSleep":3,"epCount":5})");
}

TEST(EventClientTest, OnlyA200IsSuccess) {
  // 201 and 204 are HTTP success codes but still fail here, because doRequest accepts only 200.
  for (int status : {201, 204, 400, 500}) {
    // The lambda captures `status` by reference, which holds because the fake is destroyed within
    // the same iteration.
    FakeService fake([&](const httplib::Request&, httplib::Response& res) { res.status = status; });
    Error err = IotEventClient(fake.url(), "t").TrackMEPStatsBackoffSleep({});
    EXPECT_EQ(err.message(), "http status code " + std::to_string(status));
  }
}

TEST(EventClientTest, UnwritableValueSendsNothing) {
  FakeService fake;
  TrackingEvent event = SampleEvent();
  // NaN and infinity fail in ToJson before any request, so the one shared fake must stay empty.
  for (double bad : {std::nan(""), double{INFINITY}}) {
    event.Value = bad;
    EXPECT_FALSE(IotEventClient(fake.url(), "t").TrackDeviceEvent("n", event).ok());
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Values are written as every JSON of the node writes numbers: whole ones without a fraction,
// plain decimals up to 1e21 and short exponents beyond.
TEST(EventClientTest, ValuesInTheNodesNumberForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},        {-0.5, "-0.5"}, {1e18, "1000000000000000000"}, {1152921504606846976.0, "1152921504606847000"},
      {1e21, "1e+21"}, {1e-7, "1e-7"},
  };
  FakeService fake;
  TrackingEvent event = SampleEvent();
  // The 2^60 case expects the shortest digits that read back to the same double, padded with
  // zeros, not the exact integer.
  for (const auto& c : cases) {
    event.Value = c.value;
    ASSERT_TRUE(IotEventClient(fake.url(), "t").TrackDeviceEvent("n", event).ok());
    const std::string body = fake.requests().back().body;
    // The trailing comma pins the whole number, since "value" is always followed by "hwRevision".
    EXPECT_NE(body.find(std::string(R"("value":)") + c.text + ","), std::string::npos) << body;
  }
}

TEST(EventClientTest, SilentServiceTimesOut) {
  FakeService slow([](const httplib::Request&, httplib::Response&) { std::this_thread::sleep_for(300ms); });
  // The handler sleeps 300 ms against a 50 ms time-out. The second call goes to port 1 on
  // loopback, where no fake listens, and expects a failure.
  EXPECT_FALSE(IotEventClient(slow.url(), "t", 50ms).TrackMEPStatsEPConsumed({}).ok());
  EXPECT_FALSE(IotEventClient("http://127.0.0.1:1", "t").TrackMEPStatsEPConsumed({}).ok());
}

}  // namespace
}  // namespace tyvo::tracking
