#include "libtyvo/binding/ready_notifier.h"

#include <gtest/gtest.h>

#include "libtyvo/binding/testing/fake_tyvo.h"

namespace tyvo::binding {
namespace {

using namespace std::chrono_literals;

TEST(EndpointReadyNotifier, SendsChangesAndStopsWithoutAReader) {
  auto& lib = fake::FakeLibrary::Get();
  lib.Reset();
  auto adapter = Adapter::NewAdapter(0, 1);
  ASSERT_TRUE(adapter.ok());
  auto endpoint = (*adapter)->NewEndpoint("01:02:03:04:05:06");
  ASSERT_TRUE(endpoint.ok());
  auto script = lib.Endpoint("01:02:03:04:05:06");
  {
    EndpointReadyNotifier notifier(**endpoint, 1ms);
    EXPECT_FALSE(notifier.C->ReceiveFor(20ms));  // the first state is not sent
    script->ready = false;
    EXPECT_EQ(notifier.C->ReceiveFor(1s).value, false);
    script->ready = true;
    std::this_thread::sleep_for(10ms);  // the task now waits for a reader that never comes
    notifier.Stop();
    EXPECT_TRUE(notifier.C->closed());
  }
  (*endpoint)->Close();
  (*adapter)->Close();
  EXPECT_EQ(lib.Outstanding(), 0);
}

}  // namespace
}  // namespace tyvo::binding
