/*
 * Drives BluezSim through the library's own libdbus wrappers, checking from a real client's side
 * the object tree, notification channels, adapter connect and remove, faults and Powered signals.
 * Each test gets a fresh simulator and a fresh client connection from the fixture.
 */
#include "testing/bluez_sim/bluez_sim.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "libtyvo/dbus/bluez_signals.h"
#include "libtyvo/dbus/connection.h"
#include "libtyvo/dbus/properties.h"
#include "testing/bluez_sim/scripted_peer.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::testing {
namespace {

using namespace std::chrono_literals;
using dbus::ObjectRef;
using dbus::Value;

// Runs during static initialization, before any SetUp opens the system bus.
const auto* const bus_environment = install_private_system_bus();

constexpr const char* kAddress = "C0:FF:EE:00:00:01";
constexpr const char* kCharInterface = "org.bluez.GattCharacteristic1";

class BluezSimTest : public ::testing::Test {
 protected:
  // bus_ is a pointer because the Connection exists only once open_system has succeeded.
  void SetUp() override {
    auto opened = dbus::Connection::open_system();
    ASSERT_TRUE(opened) << opened.error().message;
    bus_ = std::make_unique<dbus::Connection>(std::move(*opened));
  }

  dbus::Result<std::vector<Value>> call(const std::string& path, const std::string& interface,
                                        const std::string& member, const std::vector<Value>& args = {},
                                        std::chrono::milliseconds timeout = 1000ms) {
    return bus_->call("org.bluez", path, interface, member, args, timeout);
  }

  // Any failure, whether a missing object or an injected fault, gives nullopt, so EXPECT_FALSE on
  // the result checks that the read failed.
  std::optional<bool> read_bool(const std::string& path, const std::string& interface, const std::string& name) {
    auto value = dbus::get_property(*bus_, {"org.bluez", path}, interface, name, 1000ms);
    if (!value) return std::nullopt;
    return value->as_bool();
  }

  // Uses EXPECT, not ASSERT, because the helper returns a value; a failed listing gives an empty
  // list.
  std::vector<dbus::ManagedObject> objects() {
    auto listed = dbus::get_managed_objects(*bus_, {"org.bluez", "/"}, 1000ms);
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? *listed : std::vector<dbus::ManagedObject>{};
  }

  std::string char_path(const char* suffix) { return sim_.device_path(kAddress) + "/service0010/" + suffix; }

  BluezSim sim_;
  std::unique_ptr<dbus::Connection> bus_;
};

// An empty a{sv} options dictionary, as AcquireNotify and WriteValue expect.
Value no_options() { return Value::dict("s", "v", {}); }

TEST_F(BluezSimTest, ObjectTreeLinksServicesAndCharacteristicsToTheirDevice) {
  sim_.add_device(kAddress);
  sim_.add_device("C0:FF:EE:00:00:02", DeviceOptions{.recv_char = false});
  sim_.add_device("C0:FF:EE:00:00:03", DeviceOptions{}, /*known=*/false);

  std::map<std::string, std::string> uuid_of;
  std::map<std::string, std::string> parent_of;
  // Maps each service or characteristic path to its UUID and parent path, and each device or
  // adapter path to its interface name.
  for (const auto& object : objects()) {
    for (const auto& [interface, properties] : object.interfaces) {
      if (interface == "org.bluez.GattService1") {
        uuid_of[object.path] = *properties.at("UUID").as_string();
        parent_of[object.path] = *properties.at("Device").as_string();
      } else if (interface == kCharInterface) {
        uuid_of[object.path] = *properties.at("UUID").as_string();
        parent_of[object.path] = *properties.at("Service").as_string();
      } else if (interface == "org.bluez.Device1" || interface == "org.bluez.Adapter1") {
        uuid_of[object.path] = interface;
      }
    }
  }
  const std::string device = sim_.device_path(kAddress);
  EXPECT_EQ(uuid_of[sim_.adapter_path()], "org.bluez.Adapter1");
  EXPECT_EQ(uuid_of[device], "org.bluez.Device1");
  EXPECT_EQ(uuid_of[device + "/service0010"], kDataServiceUuid);
  EXPECT_EQ(parent_of[device + "/service0010"], device);
  EXPECT_EQ(uuid_of[char_path("char0011")], kRecvCharUuid);
  EXPECT_EQ(uuid_of[char_path("char0013")], kSendCharUuid);
  EXPECT_EQ(parent_of[char_path("char0013")], device + "/service0010");
  const std::string second = sim_.device_path("C0:FF:EE:00:00:02");
  EXPECT_EQ(uuid_of.count(second + "/service0010/char0011"), 0u);
  EXPECT_EQ(uuid_of.count(second + "/service0010/char0013"), 1u);
  // The device added with known=false must not be listed at all.
  EXPECT_EQ(uuid_of.count(sim_.device_path("C0:FF:EE:00:00:03")), 0u);
}

TEST_F(BluezSimTest, ConnectAcquireWriteNotifyAndDropTheLink) {
  // The MTU given here must come back as the second value of AcquireNotify.
  sim_.add_device(kAddress, DeviceOptions{.mtu = 185});
  auto peer = std::make_shared<ScriptedPeer>();
  // The next write is answered with two notifications, read below as records of 2 and 1 bytes.
  peer->answer_next_write_with({{0xA1, 0xA2}, {0xA3}});
  sim_.set_peer(kAddress, peer);
  const std::string device = sim_.device_path(kAddress);

  // Refused because the device is not connected yet.
  EXPECT_FALSE(call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()}));  // not connected
  ASSERT_TRUE(call(device, "org.bluez.Device1", "Connect"));
  EXPECT_EQ(read_bool(device, "org.bluez.Device1", "Connected"), true);

  auto acquired = call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()});
  ASSERT_TRUE(acquired) << acquired.error().message;
  EXPECT_EQ((*acquired)[1].as_uint(), 185u);
  int fd = (*acquired)[0].fd();
  EXPECT_FALSE(call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()}));  // already held
  EXPECT_FALSE(call(char_path("char0011"), kCharInterface, "AcquireNotify", {no_options()}));  // cannot notify

  ASSERT_TRUE(call(char_path("char0011"), kCharInterface, "WriteValue", {Value::bytes({1, 2, 3}), no_options()}));
  EXPECT_EQ(peer->writes(), (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
  uint8_t buffer[8];
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 2);  // one notification per read
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 0xA3);
  EXPECT_TRUE(sim_.notify(kAddress, {7, 7, 7}));
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 3);

  sim_.drop_link(kAddress);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_EQ(read_bool(device, "org.bluez.Device1", "Connected"), false);
  EXPECT_FALSE(sim_.notify(kAddress, {1}));

  std::vector<std::string> members;
  for (const auto& record : sim_.calls()) members.push_back(record.member);
  // Refused AcquireNotify calls are logged too; sim_.notify and drop_link are not calls and leave
  // no records; each Get comes from read_bool. That puts WriteValue at index 6.
  EXPECT_EQ(members, (std::vector<std::string>{"AcquireNotify", "Connect", "Get", "AcquireNotify", "AcquireNotify",
                                               "AcquireNotify", "WriteValue", "Get"}));
  EXPECT_EQ(sim_.calls()[6].bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(BluezSimTest, AClosedNotificationChannelCanBeAcquiredAgain) {
  sim_.add_device(kAddress);
  ASSERT_TRUE(call(sim_.device_path(kAddress), "org.bluez.Device1", "Connect"));
  {
    auto first = call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()});
    ASSERT_TRUE(first) << first.error().message;
  }  // the holder closes its end
  // Succeeds because the hung-up channel is dropped before the held check.
  auto second = call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(call(char_path("char0013"), kCharInterface, "AcquireNotify", {no_options()}));  // held again
  EXPECT_TRUE(sim_.notify(kAddress, {4, 2}));
  uint8_t buffer[8];
  EXPECT_EQ(read((*second)[0].fd(), buffer, sizeof buffer), 2);
}

TEST_F(BluezSimTest, AdapterConnectsUnknownAddressesAndRemovesDevices) {
  sim_.add_device(kAddress, DeviceOptions{}, /*known=*/false);
  const std::string device = sim_.device_path(kAddress);
  // The read fails because the device has no object until ConnectDevice.
  EXPECT_FALSE(read_bool(device, "org.bluez.Device1", "Connected"));  // no object yet

  auto connect_args =
      std::vector<Value>{Value::dict("s", "v",
                                     {{Value::string("Address"), Value::variant(Value::string(kAddress))},
                                      {Value::string("AddressType"), Value::variant(Value::string("random"))}})};
  auto path = call(sim_.adapter_path(), "org.bluez.Adapter1", "ConnectDevice", connect_args);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path->front().as_string(), device);
  EXPECT_EQ(read_bool(device, "org.bluez.Device1", "Connected"), true);
  // The device now has an object, so connecting it again is refused.
  EXPECT_EQ(call(sim_.adapter_path(), "org.bluez.Adapter1", "ConnectDevice", connect_args).error().name,
            "org.bluez.Error.AlreadyExists");

  ASSERT_TRUE(call(sim_.adapter_path(), "org.bluez.Adapter1", "RemoveDevice", {Value::object_path(device)}));
  EXPECT_FALSE(sim_.device_known(kAddress));
  // The device stays in the simulator but is no longer known, so a second removal is refused.
  EXPECT_EQ(call(sim_.adapter_path(), "org.bluez.Adapter1", "RemoveDevice", {Value::object_path(device)}).error().name,
            "org.bluez.Error.DoesNotExist");
  EXPECT_EQ(sim_.calls().front().member, "ConnectDevice");
  EXPECT_EQ(sim_.calls().front().detail, std::string(kAddress) + " random");
}

TEST_F(BluezSimTest, FaultsFailDelayAndCountDown) {
  sim_.add_device(kAddress);
  const std::string device = sim_.device_path(kAddress);

  // times=1: the first Connect fails, and the next one succeeds.
  sim_.set_fault("Connect", Fault::error("org.bluez.Error.Failed", "Page Timeout", 1));
  auto failed = call(device, "org.bluez.Device1", "Connect");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "\"Page Timeout\"");
  EXPECT_TRUE(call(device, "org.bluez.Device1", "Connect"));  // used up

  // The reply is held 300 ms while the client waits only 50 ms, so the client sees NoReply and the
  // device stays connected until the posted Disconnect runs.
  sim_.set_fault("Disconnect", Fault::late(300ms));
  auto held = call(device, "org.bluez.Device1", "Disconnect", {}, 50ms);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().name, "org.freedesktop.DBus.Error.NoReply");
  EXPECT_TRUE(sim_.connected(kAddress));  // the call takes effect when it answers

  // This fault never counts down, yet the listing below succeeds because it reaches the getter as
  // GetManagedObjects, not Get.
  sim_.set_fault("Get Connected", Fault::error("org.freedesktop.DBus.Error.Failed", "no"));
  EXPECT_FALSE(read_bool(device, "org.bluez.Device1", "Connected"));
  EXPECT_FALSE(objects().empty());  // only Get is hit, not the listing

  sim_.set_fault("GetManagedObjects", Fault::error("org.freedesktop.DBus.Error.Failed", "busy"));
  EXPECT_FALSE(dbus::get_managed_objects(*bus_, {"org.bluez", "/"}, 1000ms));
  // Clearing faults does not cancel the Disconnect already posted; the loop waits up to 2 s for
  // it.
  sim_.clear_faults();
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (sim_.connected(kAddress) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The "Get Connected" fault is cleared now, so this read succeeds.
  EXPECT_EQ(read_bool(device, "org.bluez.Device1", "Connected"), false);  // the late Disconnect has landed
}

TEST_F(BluezSimTest, PoweredCanBeSwitchedOffAndOnWithSignals) {
  // Opened before Powered changes twice and read only after both, so both signals must still be
  // waiting on it.
  auto connection = dbus::open_bluez_connection(sim_.adapter_path());
  ASSERT_TRUE(connection);
  // set_powered signals false; the Set below goes through the setter, which signals true.
  sim_.set_powered(false);
  ASSERT_TRUE(dbus::set_property(*bus_, {"org.bluez", sim_.adapter_path()}, "org.bluez.Adapter1", "Powered",
                                 Value::boolean(true), 1000ms));
  EXPECT_TRUE(sim_.powered());
  dbus::BluezSignalReader reader(*connection, 1000ms);
  std::vector<bool> seen;
  reader.take_events(100ms, [&](const dbus::PropertyEvent& event) { seen.push_back(*event.value.as_bool()); });
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tyvo::testing
