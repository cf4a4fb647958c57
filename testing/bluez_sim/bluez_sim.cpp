/*
 * Serves a simulated BlueZ over sdbus-c++: an adapter object under a root object manager, and for
 * each known device a Device1 object with its GATT service and characteristic objects, registered
 * when the device is published and torn down when it is unpublished. All bus-side state is touched
 * on loop_'s thread: public setters and getters hop there through run, and delayed work goes there
 * through post. Incoming method calls are logged, then handed to answer, which looks up faults_ to
 * fail them, hold them back or run them at once. Property getters check current_member_, filled by
 * a match rule, so that only explicit Get calls are logged and faulted. A second connection,
 * forger_, emits signals that do not come from the "org.bluez" owner.
 */
#include "testing/bluez_sim/bluez_sim.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

namespace tyvo::testing {
namespace {

constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kServiceInterface = "org.bluez.GattService1";
constexpr const char* kCharInterface = "org.bluez.GattCharacteristic1";
// After a connect, ServicesResolved turns true only this long later, so clients see Connected
// change before ServicesResolved.
constexpr std::chrono::milliseconds kResolveDelay(5);

using Options = std::map<std::string, sdbus::Variant>;

// devices_ is keyed by the upper-cased address, so "c0:ff:ee:00:00:01" and "C0:FF:EE:00:00:01"
// find the same device.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

sdbus::Error not_connected() { return sdbus::Error("org.bluez.Error.NotConnected", "Not Connected"); }
sdbus::Error not_supported() { return sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported"); }

}  // namespace

// Owns the simulator's end of the socketpair made by AcquireNotify; the other end goes to the
// caller. Destroying it closes fd_, which the holder sees as a hang-up.
class BluezSim::NotifyChannel : public EndpointLink {
 public:
  explicit NotifyChannel(int fd) : fd_(fd) {}
  ~NotifyChannel() override { close(fd_); }

  bool notify(const std::vector<uint8_t>& bytes) override {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; the
    // result is true only when the whole notification went out as one record.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // False once the node has closed its end: BlueZ then releases the channel.
  bool held() const {
    pollfd p{fd_, 0, 0};
    // No events are requested and the timeout is zero, so poll returns 0 unless POLLHUP or
    // POLLERR, which are reported even when not requested, is pending.
    return poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLERR)) == 0;
  }

 private:
  int fd_;
};

namespace {

// Stands in for the notification channel while the node holds none.
class ClosedLink : public EndpointLink {
 public:
  // Anything the peer sends while no channel is held is dropped.
  bool notify(const std::vector<uint8_t>&) override { return false; }
};

}  // namespace

// known means the device's objects are on the bus. connected and resolved back the Connected and
// ServicesResolved properties. object and gatt own the registered objects, and channel is null
// while no notification channel is held.
struct BluezSim::Device {
  std::string address;
  std::string path;
  DeviceOptions options;
  bool known = false;
  bool connected = false;
  bool resolved = false;
  std::shared_ptr<EndpointPeer> peer;
  std::unique_ptr<sdbus::IObject> object;
  std::vector<std::unique_ptr<sdbus::IObject>> gatt;
  std::unique_ptr<NotifyChannel> channel;
};

// loop_ owns the "org.bluez" name; forger_ is a second connection with no name. All registration
// happens on the bus thread through run.
BluezSim::BluezSim(uint8_t adapter_id)
    : adapter_id_(adapter_id), loop_(std::make_unique<BusLoop>("org.bluez")), forger_(std::make_unique<BusLoop>()) {
  run([this] {
    unique_name_ = loop_->connection().getUniqueName();
    // Matches run before the call reaches its object, so property getters can tell a Get
    // from the reads of GetAll, GetManagedObjects and our own change signals.
    loop_->connection().addMatch(
        "type='method_call'", [this](sdbus::Message& message) { current_member_ = message.getMemberName(); },
        sdbus::floating_slot);
    // The object manager on "/" lets GetManagedObjects list the adapter and every device and GATT
    // object registered later under it.
    root_ = sdbus::createObject(loop_->connection(), "/");
    root_->addObjectManager();
    root_->finishRegistration();

    adapter_ = sdbus::createObject(loop_->connection(), adapter_path());
    sdbus::IObject& adapter = *adapter_;
    adapter.registerProperty("Address").onInterface(kAdapterInterface).withGetter([this] {
      // The adapter always exists, so its Address getter runs in every listing; a
      // "GetManagedObjects" fault thrown here fails the whole listing.
      if (current_member_ == "GetManagedObjects") apply_property_fault("GetManagedObjects");
      // The last digit follows the adapter id modulo 10: id 12 gives "00:1A:7D:DA:71:02".
      return std::string("00:1A:7D:DA:71:0") + std::to_string(adapter_id_ % 10);
    });
    adapter.registerProperty("Powered")
        .onInterface(kAdapterInterface)
        .withGetter([this] {
          // GetAll, GetManagedObjects and our own change signals also call this getter; only an
          // explicit Get is logged and faulted.
          if (current_member_ == "Get") {
            log({adapter_path(), "Get", "Powered", {}});
            apply_property_fault("Get Powered");
          }
          return powered_;
        })
        .withSetter([this, &adapter](const bool& value) {
          log({adapter_path(), "Set", "Powered", {}});
          apply_property_fault("Set Powered");
          powered_ = value;
          adapter.emitPropertiesChangedSignal(kAdapterInterface, {"Powered"});
        });
    adapter.registerProperty("Discovering").onInterface(kAdapterInterface).withGetter([] { return false; });
    adapter.registerMethod("RemoveDevice")
        .onInterface(kAdapterInterface)
        .implementedAs([this](sdbus::Result<>&& result, sdbus::ObjectPath path) {
          log({adapter_path(), "RemoveDevice", path, {}});
          // Result is move-only, but both callbacks passed to answer must be copyable and may run
          // later through post, so they share it through a shared_ptr.
          auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
          answer(
              "RemoveDevice",
              [this, reply, path] {
                // devices_ is keyed by address, so finding a device by object path means scanning
                // it.
                auto it = std::find_if(devices_.begin(), devices_.end(),
                                       [&](const auto& entry) { return entry.second->path == path; });
                // A device added with known=false and not yet connected has no object, so it
                // counts as missing too.
                if (it == devices_.end() || !it->second->known) {
                  reply->returnError(sdbus::Error("org.bluez.Error.DoesNotExist", "Does Not Exist"));
                  return;
                }
                // The Device entry stays in devices_, so a later ConnectDevice for the same
                // address can publish it again.
                unpublish(*it->second);
                reply->returnResults();
              },
              [reply](const sdbus::Error& error) { reply->returnError(error); });
        });
    adapter.registerMethod("ConnectDevice")
        .onInterface(kAdapterInterface)
        .implementedAs([this](sdbus::Result<sdbus::ObjectPath>&& result, Options properties) {
          // A missing Address gives an empty string, which matches no device and fails below.
          std::string address = properties.count("Address") ? properties["Address"].get<std::string>() : "";
          std::string type = properties.count("AddressType") ? properties["AddressType"].get<std::string>() : "";
          log({adapter_path(), "ConnectDevice", address + " " + type, {}});
          auto reply = std::make_shared<sdbus::Result<sdbus::ObjectPath>>(std::move(result));
          answer(
              "ConnectDevice",
              [this, reply, address] {
                Device* device = find(address);
                if (device == nullptr) {
                  reply->returnError(sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
                  return;
                }
                // ConnectDevice only creates objects: a device already on the bus is refused even
                // when it is disconnected.
                if (device->known) {
                  reply->returnError(sdbus::Error("org.bluez.Error.AlreadyExists", "Already Exists"));
                  return;
                }
                // Publishing comes first because change_connected emits its signal on
                // device->object.
                publish(*device);
                change_connected(*device, true);
                reply->returnResults(sdbus::ObjectPath(device->path));
              },
              [reply](const sdbus::Error& error) { reply->returnError(error); });
        });
    adapter.finishRegistration();
  });
}

// Devices are unpublished on the bus thread, which closes their channels and unregisters their
// objects while the connection still exists; the loops are reset only after that.
BluezSim::~BluezSim() {
  run([this] {
    for (auto& [address, device] : devices_) {
      unpublish(*device);
    }
    adapter_.reset();
    root_.reset();
  });
  forger_.reset();
  loop_.reset();
}

std::string BluezSim::adapter_path() const { return "/org/bluez/hci" + std::to_string(adapter_id_); }

// For "c0:ff:ee:00:00:01" on adapter 0 this gives "/org/bluez/hci0/dev_C0_FF_EE_00_00_01"; only
// the address part of the path contains colons.
std::string BluezSim::device_path(const std::string& address) const {
  std::string path = adapter_path() + "/dev_" + upper(address);
  std::replace(path.begin(), path.end(), ':', '_');
  return path;
}

BluezSim::Device* BluezSim::find(const std::string& address) {
  auto it = devices_.find(upper(address));
  return it != devices_.end() ? it->second.get() : nullptr;
}

// Throws std::invalid_argument for an address that add_device never saw.
BluezSim::Device& BluezSim::device(const std::string& address) {
  Device* device = find(address);
  if (device == nullptr) throw std::invalid_argument("no simulated device " + address);
  return *device;
}

// Adding an address that is already present replaces its entry. added is taken before the move
// because device is null afterwards.
void BluezSim::add_device(const std::string& address, DeviceOptions options, bool known) {
  run([&] {
    auto device = std::make_unique<Device>();
    device->address = upper(address);
    device->path = device_path(address);
    device->options = options;
    Device& added = *device;
    devices_[device->address] = std::move(device);
    if (known) publish(added);
  });
}

void BluezSim::set_peer(const std::string& address, std::shared_ptr<EndpointPeer> peer) {
  run([&] { device(address).peer = std::move(peer); });
}

// Does nothing for a device that is already published; a newly published device starts
// disconnected and unresolved.
void BluezSim::publish(Device& device) {
  if (device.known) return;
  device.known = true;
  register_device_object(device);
  register_gatt_objects(device);
}

// The flags are reset without signals because the objects that would send them are gone.
void BluezSim::unpublish(Device& device) {
  hang_up(device);
  device.gatt.clear();
  device.object.reset();
  device.known = false;
  device.connected = false;
  device.resolved = false;
}

void BluezSim::register_device_object(Device& device) {
  device.object = sdbus::createObject(loop_->connection(), device.path);
  sdbus::IObject& object = *device.object;
  // The callbacks below hold a raw pointer; they belong to device.object, which unpublish
  // destroys.
  Device* d = &device;
  // Wraps a read so that an explicit Get logs the access and applies the "Get <name>" fault before
  // the value is read.
  auto getter = [this, d](const char* name, auto read) {
    return [this, d, name, read] {
      if (current_member_ == "Get") {
        log({d->path, "Get", name, {}});
        apply_property_fault(std::string("Get ") + name);
      }
      return read();
    };
  };
  object.registerProperty("Address").onInterface(kDeviceInterface).withGetter(getter("Address", [d] {
    return d->address;
  }));
  object.registerProperty("AddressType").onInterface(kDeviceInterface).withGetter(getter("AddressType", [] {
    return std::string("random");
  }));
  object.registerProperty("Adapter").onInterface(kDeviceInterface).withGetter(getter("Adapter", [this] {
    return sdbus::ObjectPath(adapter_path());
  }));
  object.registerProperty("Connected").onInterface(kDeviceInterface).withGetter(getter("Connected", [d] {
    return d->connected;
  }));
  object.registerProperty("ServicesResolved").onInterface(kDeviceInterface).withGetter(getter("ServicesResolved", [d] {
    return d->resolved;
  }));
  // Connect on a device that is already connected succeeds without a second signal.
  object.registerMethod("Connect").onInterface(kDeviceInterface).implementedAs([this, d](sdbus::Result<>&& result) {
    log({d->path, "Connect", "", {}});
    auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
    answer(
        "Connect",
        [this, d, reply] {
          if (!d->connected) change_connected(*d, true);
          reply->returnResults();
        },
        [reply](const sdbus::Error& error) { reply->returnError(error); });
  });
  object.registerMethod("Disconnect").onInterface(kDeviceInterface).implementedAs([this, d](sdbus::Result<>&& result) {
    log({d->path, "Disconnect", "", {}});
    auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
    answer(
        "Disconnect",
        [this, d, reply] {
          // Like drop_link: the notification channel closes before Connected turns false.
          // Disconnecting a disconnected device still succeeds.
          hang_up(*d);
          if (d->connected) change_connected(*d, false);
          reply->returnResults();
        },
        [reply](const sdbus::Error& error) { reply->returnError(error); });
  });
  object.finishRegistration();
}

// Every device gets service0001 with the notifying char0002. With data_service it also gets
// service0010, with char0011 (written to) and char0013 (notifying) as recv_char and send_char
// allow.
void BluezSim::register_gatt_objects(Device& device) {
  Device* d = &device;
  // The helpers capture by reference and are only used inside this call; the stored getters
  // capture uuid, service and d by value.
  auto add_service = [&](const std::string& path, const std::string& uuid) {
    auto service = sdbus::createObject(loop_->connection(), path);
    service->registerProperty("UUID").onInterface(kServiceInterface).withGetter([uuid] { return uuid; });
    service->registerProperty("Device").onInterface(kServiceInterface).withGetter([d] {
      return sdbus::ObjectPath(d->path);
    });
    service->registerProperty("Primary").onInterface(kServiceInterface).withGetter([] { return true; });
    service->finishRegistration();
    device.gatt.push_back(std::move(service));
  };
  auto add_char = [&](const std::string& path, const std::string& service, const std::string& uuid, bool sends) {
    auto characteristic = sdbus::createObject(loop_->connection(), path);
    sdbus::IObject& object = *characteristic;
    object.registerProperty("UUID").onInterface(kCharInterface).withGetter([uuid] { return uuid; });
    object.registerProperty("Service").onInterface(kCharInterface).withGetter([service] {
      return sdbus::ObjectPath(service);
    });
    // Notifying characteristics only offer notify; the others only offer the two write kinds.
    object.registerProperty("Flags").onInterface(kCharInterface).withGetter([sends] {
      return sends ? std::vector<std::string>{"notify"} : std::vector<std::string>{"write", "write-without-response"};
    });
    object.registerMethod("AcquireNotify")
        .onInterface(kCharInterface)
        .implementedAs([this, d, path, sends](sdbus::Result<sdbus::UnixFd, uint16_t>&& result, Options) {
          log({path, "AcquireNotify", "", {}});
          auto reply = std::make_shared<sdbus::Result<sdbus::UnixFd, uint16_t>>(std::move(result));
          answer(
              "AcquireNotify",
              [this, d, reply, sends] {
                // The order of checks decides the error: char0011 answers NotSupported even on a
                // connected device.
                if (!sends) return reply->returnError(not_supported());
                if (!d->connected) return reply->returnError(not_connected());
                // A channel whose holder has closed its end is dropped here, so a fresh
                // AcquireNotify can succeed.
                if (d->channel && !d->channel->held()) hang_up(*d);
                // The channel is per device, so one held channel refuses AcquireNotify on every
                // notifying characteristic of that device.
                if (d->channel)
                  return reply->returnError(sdbus::Error("org.bluez.Error.NotPermitted", "Notify acquired"));
                int fds[2];
                // SEQPACKET keeps each notification a separate record, so every read returns
                // exactly one.
                if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
                  return reply->returnError(sdbus::Error("org.bluez.Error.Failed", "socketpair failed"));
                }
                d->channel = std::make_unique<NotifyChannel>(fds[0]);
                // UnixFd takes ownership of fds[1] for the reply; the simulator keeps only fds[0],
                // inside channel.
                reply->returnResults(sdbus::UnixFd(fds[1], sdbus::adopt_fd), d->options.mtu);
                // The peer is handed the new channel only after the reply has gone out.
                if (d->peer) d->peer->on_notify_acquired(*d->channel);
              },
              [reply](const sdbus::Error& error) { reply->returnError(error); });
        });
    object.registerMethod("WriteValue")
        .onInterface(kCharInterface)
        .implementedAs([this, d, path, sends](sdbus::Result<>&& result, std::vector<uint8_t> value, Options) {
          log({path, "WriteValue", "", value});
          auto reply = std::make_shared<sdbus::Result<>>(std::move(result));
          answer(
              "WriteValue",
              [d, reply, sends, value] {
                if (sends) return reply->returnError(not_supported());
                if (!d->connected) return reply->returnError(not_connected());
                // closed lives only for this block, so the link passed to on_write is only valid
                // during that call when no channel is held.
                ClosedLink closed;
                // The cast gives both branches of the conditional the same type.
                if (d->peer) d->peer->on_write(value, d->channel ? static_cast<EndpointLink&>(*d->channel) : closed);
                reply->returnResults();
              },
              [reply](const sdbus::Error& error) { reply->returnError(error); });
        });
    object.finishRegistration();
    device.gatt.push_back(std::move(characteristic));
  };

  add_service(device.path + "/service0001", kGenericAttributeUuid);
  add_char(device.path + "/service0001/char0002", device.path + "/service0001", "00002a05-0000-1000-8000-00805f9b34fb",
           true);
  // Without the data service a device lists only service0001.
  if (!device.options.data_service) return;
  const std::string service = device.path + "/service0010";
  add_service(service, kDataServiceUuid);
  if (device.options.recv_char) add_char(service + "/char0011", service, kRecvCharUuid, false);
  if (device.options.send_char) add_char(service + "/char0013", service, kSendCharUuid, true);
}

// On disconnect, ServicesResolved turns false and is signalled before Connected. On connect,
// resolution is posted kResolveDelay later.
void BluezSim::change_connected(Device& device, bool connected) {
  if (!connected && device.resolved) change_resolved(device, false);
  device.connected = connected;
  device.object->emitPropertiesChangedSignal(kDeviceInterface, {"Connected"});
  if (connected) {
    // The task looks the device up again by address and checks every flag, so a disconnect or
    // removal within the delay, or a resolve set by hand, keeps it from signalling.
    std::string address = device.address;
    post(
        [this, address] {
          Device* later = find(address);
          if (later != nullptr && later->known && later->connected && !later->resolved) change_resolved(*later, true);
        },
        kResolveDelay);
  }
}

// Emits even when the value does not change, so set_services_resolved can repeat a signal.
void BluezSim::change_resolved(Device& device, bool resolved) {
  device.resolved = resolved;
  device.object->emitPropertiesChangedSignal(kDeviceInterface, {"ServicesResolved"});
}

// Closing fds[0] makes the holder's end report POLLHUP.
void BluezSim::hang_up(Device& device) { device.channel.reset(); }

void BluezSim::set_powered(bool powered) {
  run([&] {
    powered_ = powered;
    adapter_->emitPropertiesChangedSignal(kAdapterInterface, {"Powered"});
  });
}

// An unknown device is published first, so a test can bring an address online without
// ConnectDevice. The signal is sent even when the state does not change.
void BluezSim::set_connected(const std::string& address, bool connected) {
  run([&] {
    Device& d = device(address);
    if (!d.known) publish(d);
    if (!connected) hang_up(d);
    change_connected(d, connected);
  });
}

void BluezSim::set_services_resolved(const std::string& address, bool resolved) {
  run([&] { change_resolved(device(address), resolved); });
}

// For a device that is not on the bus, only the channel closes; there is no object to signal from.
void BluezSim::drop_link(const std::string& address) {
  run([&] {
    Device& d = device(address);
    hang_up(d);
    if (d.known) change_connected(d, false);
  });
}

// The read runs on the bus thread because powered_ belongs to it.
bool BluezSim::powered() {
  bool value = false;
  run([&] { value = powered_; });
  return value;
}

bool BluezSim::device_known(const std::string& address) {
  bool value = false;
  run([&] { value = device(address).known; });
  return value;
}

bool BluezSim::connected(const std::string& address) {
  bool value = false;
  run([&] { value = device(address).connected; });
  return value;
}

bool BluezSim::notify(const std::string& address, const std::vector<uint8_t>& bytes) {
  bool sent = false;
  run([&] {
    Device& d = device(address);
    // False when no channel is held or the send fails, for instance after the holder closed its
    // end.
    sent = d.channel && d.channel->notify(bytes);
  });
  return sent;
}

void BluezSim::set_fault(const std::string& member, Fault fault) {
  run([&] { faults_[member] = std::move(fault); });
}

void BluezSim::clear_faults() {
  run([&] { faults_.clear(); });
}

// Returns a copy. A positive times counts down and the entry is erased when it reaches zero, so
// times=1 hits one call only; -1 never counts down. faults_ is only touched on the bus thread.
std::optional<Fault> BluezSim::take_fault(const std::string& member) {
  auto it = faults_.find(member);
  if (it == faults_.end()) return std::nullopt;
  Fault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

// An error fault replaces succeed completely, so a failed call changes nothing. With a delay, the
// outcome is posted: the call stays unanswered, and its effect still lands when the task runs,
// even after the caller has timed out.
void BluezSim::answer(const std::string& member, std::function<void()> succeed,
                      std::function<void(const sdbus::Error&)> fail) {
  std::optional<Fault> fault = take_fault(member);
  std::function<void()> outcome = std::move(succeed);
  if (fault && !fault->error_name.empty()) {
    outcome = [fail, error = sdbus::Error(fault->error_name, fault->error_message)] { fail(error); };
  }
  if (fault && fault->delay.count() > 0) {
    post(std::move(outcome), fault->delay);
  } else {
    outcome();
  }
}

// An sdbus::Error thrown from a getter or setter becomes the error reply to that Get, Set or
// listing.
void BluezSim::apply_property_fault(const std::string& key) {
  std::optional<Fault> fault = take_fault(key);
  if (!fault) return;
  // Getters and setters answer synchronously: a late one holds up the whole simulator.
  if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
  if (!fault->error_name.empty()) throw sdbus::Error(fault->error_name, fault->error_message);
}

// Clearing current_member_ keeps getters that run inside task, for example while emitting a change
// signal, from being taken for a Get.
void BluezSim::run(const std::function<void()>& task) {
  loop_->run([&] {
    current_member_.clear();
    task();
  });
}

// The task runs after delay on the bus thread, with current_member_ cleared for the same reason as
// in run.
void BluezSim::post(std::function<void()> task, std::chrono::milliseconds delay) {
  loop_->post(
      [this, task = std::move(task)] {
        current_member_.clear();
        task();
      },
      delay);
}

// The temporary object on forger_'s connection gives the signal BlueZ's path and interface but
// another sender. The body follows PropertiesChanged: interface, changed values, and an empty list
// of invalidated names.
void BluezSim::forge_property_signal(const std::string& path, const std::string& interface, const std::string& property,
                                     bool value, const std::string& destination) {
  forger_->run([&] {
    auto object = sdbus::createObject(forger_->connection(), path);
    sdbus::Signal signal = object->createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << interface << Options{{property, sdbus::Variant(value)}} << std::vector<std::string>{};
    if (!destination.empty()) signal.setDestination(destination);
    object->emitSignal(signal);
  });
}

// Written on the bus thread and read from test threads, hence the mutex; waiters are woken after
// the lock is released.
void BluezSim::log(CallRecord record) {
  {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(record));
  }
  logged_.notify_all();
}

std::vector<CallRecord> BluezSim::calls() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

size_t BluezSim::count_calls(const std::string& member) const {
  std::lock_guard lock(log_mutex_);
  return std::count_if(log_.begin(), log_.end(), [&](const CallRecord& r) { return r.member == member; });
}

// The predicate is checked again on each new record and counts every record with that member ever
// logged. It returns false if count is not reached before timeout.
bool BluezSim::wait_for_calls(const std::string& member, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(log_mutex_);
  return logged_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                             [&](const CallRecord& r) { return r.member == member; })) >= count;
  });
}

}  // namespace tyvo::testing
