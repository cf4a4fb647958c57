// A simulated BlueZ on the private system bus, served through sdbus-c++ so that the
// library's own libdbus layer is checked against a second D-Bus implementation. It owns
// "org.bluez" and offers one adapter, its devices, each device's data service with its two
// characteristics, the object manager, properties and their change signals. Tests steer it
// with the state setters and fault knobs below and read its call log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/bluez_sim/bus_loop.h"
#include "testing/bluez_sim/endpoint_peer.h"

namespace tyvo::testing {

inline constexpr const char* kDataServiceUuid = "00001523-ca77-eca5-6347-d8cb280e2c68";
inline constexpr const char* kRecvCharUuid = "00001524-ca77-eca5-6347-d8cb280e2c68";
inline constexpr const char* kSendCharUuid = "00001525-ca77-eca5-6347-d8cb280e2c68";
// A service every device lists before the data service.
inline constexpr const char* kGenericAttributeUuid = "00001801-0000-1000-8000-00805f9b34fb";

struct DeviceOptions {
  bool data_service = true;
  bool recv_char = true;
  bool send_char = true;
  uint16_t mtu = 23;  // what AcquireNotify reports
};

// How the next calls of one method (or property access) go wrong.
struct Fault {
  std::string error_name;  // empty: the call succeeds, only late
  std::string error_message;
  std::chrono::milliseconds delay{0};  // the reply is held this long
  int times = -1;                      // calls affected; -1: all

  static Fault error(std::string name, std::string message, int times = -1) {
    return Fault{std::move(name), std::move(message), std::chrono::milliseconds(0), times};
  }
  static Fault late(std::chrono::milliseconds delay, int times = -1) { return Fault{"", "", delay, times}; }
};

struct CallRecord {
  std::string path;
  std::string member;          // "Connect", "WriteValue", "Get", "Set", ...
  std::string detail;          // the property of Get/Set, the path of RemoveDevice, the Address of ConnectDevice
  std::vector<uint8_t> bytes;  // the value of WriteValue
};

class BluezSim {
 public:
  explicit BluezSim(uint8_t adapter_id = 0);
  ~BluezSim();

  BluezSim(const BluezSim&) = delete;
  BluezSim& operator=(const BluezSim&) = delete;

  std::string adapter_path() const;
  std::string device_path(const std::string& address) const;
  // The unique bus name that owns "org.bluez".
  std::string unique_name() const { return unique_name_; }

  // Describes the endpoint at address. known: BlueZ lists its device object from now on;
  // otherwise the object appears when the adapter connects the address.
  void add_device(const std::string& address, DeviceOptions options = {}, bool known = true);
  void set_peer(const std::string& address, std::shared_ptr<EndpointPeer> peer);

  // State changes, each with its PropertiesChanged signal.
  void set_powered(bool powered);
  void set_connected(const std::string& address, bool connected);
  void set_services_resolved(const std::string& address, bool resolved);
  // The radio link goes: notification channels hang up, then Connected turns false.
  void drop_link(const std::string& address);

  bool powered();
  bool device_known(const std::string& address);
  bool connected(const std::string& address);

  // Sends a notification on the endpoint's acquired channel; false when none is open.
  bool notify(const std::string& address, const std::vector<uint8_t>& bytes);

  // member: a method name ("Connect", "AcquireNotify", ...), "Get <property>",
  // "Set <property>" or "GetManagedObjects".
  void set_fault(const std::string& member, Fault fault);
  void clear_faults();

  // A PropertiesChanged signal for path sent by another connection than BlueZ; to everyone
  // or, with destination, straight to that unique name.
  void forge_property_signal(const std::string& path, const std::string& interface, const std::string& property,
                             bool value, const std::string& destination = "");

  std::vector<CallRecord> calls() const;
  size_t count_calls(const std::string& member) const;
  bool wait_for_calls(const std::string& member, size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Device;
  class NotifyChannel;

  Device* find(const std::string& address);
  Device& device(const std::string& address);
  void publish(Device& device);
  void unpublish(Device& device);
  void register_device_object(Device& device);
  void register_gatt_objects(Device& device);
  void change_connected(Device& device, bool connected);
  void change_resolved(Device& device, bool resolved);
  void hang_up(Device& device);

  void log(CallRecord record);
  // Takes the fault for member, if one is set and not used up.
  std::optional<Fault> take_fault(const std::string& member);
  // Runs succeed, or fails the call, as the fault for member says, after its delay.
  void answer(const std::string& member, std::function<void()> succeed, std::function<void(const sdbus::Error&)> fail);
  // For property getters and setters: sleeps or throws as the fault says.
  void apply_property_fault(const std::string& key);
  // Run on the bus thread, outside any incoming call.
  void run(const std::function<void()>& task);
  void post(std::function<void()> task, std::chrono::milliseconds delay);

  uint8_t adapter_id_;
  std::unique_ptr<BusLoop> loop_;
  std::unique_ptr<BusLoop> forger_;
  std::string unique_name_;

  // Owned by the bus thread.
  bool powered_ = true;
  std::unique_ptr<sdbus::IObject> root_;
  std::unique_ptr<sdbus::IObject> adapter_;
  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::map<std::string, Fault> faults_;
  std::string current_member_;  // of the method call being served; empty outside calls

  mutable std::mutex log_mutex_;
  mutable std::condition_variable logged_;
  std::vector<CallRecord> log_;
};

}  // namespace tyvo::testing
