/*
 * Emulates the kernel side of the Bluetooth management socket on Unix seqpacket pairs, served by
 * one background thread. Tests get a client end from open_socket; the thread polls every kernel
 * end plus an eventfd, builds the regular reply in answer, lets handle rewrite, delay or drop it
 * per any registered fault, and queues it in pending_ along with discovery events. Each iteration
 * first sends due pending packets in the order they were queued, then sleeps until the next is due
 * or a socket is readable. All controller state and both queues share mutex_.
 */
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tyvo::testing {
namespace {

constexpr uint16_t kReadCommands = 0x0002;
constexpr uint16_t kGetConnections = 0x0015;
constexpr uint16_t kUnpairDevice = 0x001B;
constexpr uint16_t kSetScanParams = 0x002C;
constexpr uint16_t kGetConnInfo = 0x0031;
constexpr uint16_t kStartDiscovery = 0x0023;
constexpr uint16_t kAddDevice = 0x0033;
constexpr uint16_t kRemoveDevice = 0x0034;

constexpr uint8_t kUnknownCommand = 0x01;
constexpr uint8_t kNotConnected = 0x02;
constexpr uint8_t kNotPaired = 0x06;
constexpr uint8_t kBusy = 0x0A;
constexpr uint8_t kInvalidParams = 0x0D;
constexpr uint8_t kNotPowered = 0x0F;
constexpr uint8_t kInvalidIndex = 0x11;

// Little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_le16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Needs at least seven bytes; callers reach it only after answer has fixed the size at 7 or 8.
MgmtDevice device_of(const Bytes& params) {
  MgmtDevice device;
  std::copy_n(params.begin(), 6, device.address.begin());
  device.type = params[6];
  return device;
}

Bytes device_bytes(const MgmtDevice& device) {
  Bytes bytes(device.address.begin(), device.address.end());
  bytes.push_back(device.type);
  return bytes;
}

// Parameter sizes the kernel insists on.
std::optional<size_t> expected_params(uint16_t opcode) {
  // Sizes must match exactly; an opcode missing here counts as unknown in answer even if
  // set_supported advertises it.
  switch (opcode) {
    case kReadCommands:
    case kGetConnections: return 0;
    case kGetConnInfo:
    case kRemoveDevice: return 7;
    case kAddDevice:
    case kUnpairDevice: return 8;
    case kSetScanParams: return 4;
    case kStartDiscovery: return 1;
    default: return std::nullopt;
  }
}

bool is_device_command(uint16_t opcode) {
  return opcode == kGetConnInfo || opcode == kAddDevice || opcode == kRemoveDevice || opcode == kUnpairDevice;
}

// What a refusing Command Complete carries: the device, or the discovery type.
Bytes refusal_params(uint16_t opcode, const Bytes& params) {
  // The length guard matters when a fault hits a packet whose size answer already rejected.
  if (is_device_command(opcode) && params.size() >= 7) return Bytes(params.begin(), params.begin() + 7);
  if (opcode == kStartDiscovery && !params.empty()) return Bytes{params[0]};
  return {};
}

}  // namespace

// thread_ is the last member, so serve starts only after everything else is initialized;
// set_supported changes only what Read Commands reports.
FakeMgmtKernel::FakeMgmtKernel()
    : supported_commands_{kReadCommands,  kGetConnections, kUnpairDevice, kStartDiscovery,
                          kSetScanParams, kGetConnInfo,    kAddDevice,    kRemoveDevice},
      supported_events_{0x0001, 0x0002, 0x000B, 0x000C},
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { serve(); }) {}

// Joins before closing the kernel ends so serve never polls a closed descriptor; caller ends stay
// the caller's to close.
FakeMgmtKernel::~FakeMgmtKernel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  for (int fd : kernel_ends_) close(fd);
  close(wake_fd_);
}

// Header of code, index and parameter length, each two bytes low first: a 3-byte body gives a
// 9-byte packet.
Bytes FakeMgmtKernel::event(uint16_t code, uint16_t index, const Bytes& params) {
  Bytes out;
  put_le16(out, code);
  put_le16(out, index);
  put_le16(out, static_cast<uint16_t>(params.size()));
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

// With no parameters this is 9 bytes, so status sits at byte 8 and returned parameters start at
// byte 9, offsets reply_and_act and claim_count rely on.
Bytes FakeMgmtKernel::command_complete(uint16_t opcode, uint16_t index, uint8_t status, const Bytes& params) {
  Bytes body;
  put_le16(body, opcode);
  body.push_back(status);
  body.insert(body.end(), params.begin(), params.end());
  return event(0x0001, index, body);
}

Bytes FakeMgmtKernel::command_status(uint16_t opcode, uint16_t index, uint8_t status) {
  Bytes body;
  put_le16(body, opcode);
  body.push_back(status);
  return event(0x0002, index, body);
}

// 7 device bytes, RSSI, 4 flag bytes low first, 2-byte EIR length, EIR: a 3-byte EIR gives a
// 17-byte body and a 23-byte packet.
Bytes FakeMgmtKernel::device_found(uint16_t index, const MgmtDevice& device, int8_t rssi, const Bytes& eir,
                                   uint32_t flags) {
  Bytes body = device_bytes(device);
  body.push_back(static_cast<uint8_t>(rssi));
  for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<uint8_t>(flags >> shift));
  put_le16(body, static_cast<uint16_t>(eir.size()));
  body.insert(body.end(), eir.begin(), eir.end());
  return event(0x0012, index, body);
}

Bytes FakeMgmtKernel::discovering(uint16_t index, uint8_t type, bool on) {
  return event(0x0013, index, {type, static_cast<uint8_t>(on ? 1 : 0)});
}

// Returns -1 if the pair cannot be made. wake makes serve add the new kernel end to its poll set
// at once; that end stays blocking but is read with MSG_DONTWAIT.
int FakeMgmtKernel::open_socket() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  {
    std::lock_guard lock(mutex_);
    kernel_ends_.push_back(fds[1]);
  }
  wake();
  return fds[0];
}

void FakeMgmtKernel::set_connections(std::vector<MgmtDevice> connections) {
  std::lock_guard lock(mutex_);
  connections_ = std::move(connections);
}

void FakeMgmtKernel::set_powered(bool powered) {
  std::lock_guard lock(mutex_);
  powered_ = powered;
}

void FakeMgmtKernel::set_supported(std::vector<uint16_t> commands, std::vector<uint16_t> events) {
  std::lock_guard lock(mutex_);
  supported_commands_ = std::move(commands);
  supported_events_ = std::move(events);
}

void FakeMgmtKernel::set_connection_info(int8_t rssi, uint8_t tx_power, uint8_t max_tx_power) {
  std::lock_guard lock(mutex_);
  connection_info_ = {static_cast<uint8_t>(rssi), tx_power, max_tx_power};
}

// times 0 removes the opcode's fault instead of storing it; a later fault replaces an earlier one.
void FakeMgmtKernel::set_fault(uint16_t opcode, KernelFault fault) {
  std::lock_guard lock(mutex_);
  if (fault.times == 0) {
    faults_.erase(opcode);
  } else {
    faults_[opcode] = std::move(fault);
  }
}

void FakeMgmtKernel::set_discovery(DiscoveryScript script) {
  std::lock_guard lock(mutex_);
  discovery_script_ = std::move(script);
}

// A socket whose buffer is full misses the event, since the failed send is ignored.
void FakeMgmtKernel::broadcast(const Bytes& event) {
  std::lock_guard lock(mutex_);
  for (int fd : kernel_ends_) send(fd, event.data(), event.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::vector<Bytes> FakeMgmtKernel::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<MgmtDevice> FakeMgmtKernel::device_list() const {
  std::lock_guard lock(mutex_);
  return device_list_;
}

size_t FakeMgmtKernel::open_sockets() const {
  std::lock_guard lock(mutex_);
  return kernel_ends_.size();
}

bool FakeMgmtKernel::wait_for_commands(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return received_changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeMgmtKernel::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void FakeMgmtKernel::send_later(int fd, Bytes packet, std::chrono::milliseconds delay) {
  pending_.push_back({std::chrono::steady_clock::now() + delay, fd, std::move(packet)});
}

// The kernel refuses an unpowered, busy or unsupported discovery in a Command Complete that
// carries the requested type.
Bytes FakeMgmtKernel::start_discovery(uint16_t index, const Bytes& params) {
  // Checks run powered, busy, then type, so an unpowered controller reports Not Powered even for
  // an invalid type.
  uint8_t type = params[0];
  if (!powered_) return command_complete(kStartDiscovery, index, kNotPowered, {type});
  if (discovering_until_ && *discovering_until_ > std::chrono::steady_clock::now()) {
    return command_complete(kStartDiscovery, index, kBusy, {type});
  }
  // Type must be nonzero with no bits above the lowest three: 0x07 passes, 0x08 and 0 fail.
  if (type == 0 || (type & ~0x07) != 0) return command_complete(kStartDiscovery, index, kInvalidParams, {type});
  return command_complete(kStartDiscovery, index, 0, {type});
}

// A started discovery is announced to every socket after the reply, then the script plays.
void FakeMgmtKernel::begin_discovery(uint16_t index, uint8_t type, std::chrono::milliseconds delay) {
  // Offset by the reply's delay, so discovery events never overtake a delayed reply.
  auto start = std::chrono::steady_clock::now() + delay;
  const DiscoveryScript& script = discovery_script_;
  pending_.push_back({start, -1, discovering(index, type, true)});
  for (const Bytes& event : script.events) pending_.push_back({start, -1, event});
  // Without a duration Discovering 0 is never queued and every later Start Discovery is answered
  // Busy; the default zero duration ends discovery at its start, so a new one is accepted at once.
  if (!script.duration) {
    discovering_until_ = std::chrono::steady_clock::time_point::max();
    return;
  }
  discovering_until_ = start + *script.duration;
  pending_.push_back({*discovering_until_, -1, discovering(index, type, false)});
}

Bytes FakeMgmtKernel::answer(uint16_t opcode, uint16_t index, const Bytes& params) {
  std::optional<size_t> size = expected_params(opcode);
  // Unknown opcode and wrong size are checked before the index, and both come back as Command
  // Status.
  if (!size) return command_status(opcode, index, kUnknownCommand);
  if (params.size() != *size) return command_status(opcode, index, kInvalidParams);
  if (opcode == kReadCommands) {
    if (index != 0xFFFF) return command_status(opcode, index, kInvalidIndex);
    Bytes reply;
    // Both counts, then each code: eight commands and four events give 4 + 24 = 28 parameter
    // bytes.
    put_le16(reply, static_cast<uint16_t>(supported_commands_.size()));
    put_le16(reply, static_cast<uint16_t>(supported_events_.size()));
    for (uint16_t code : supported_commands_) put_le16(reply, code);
    for (uint16_t code : supported_events_) put_le16(reply, code);
    return command_complete(opcode, index, 0, reply);
  }
  if (index != kController) return command_status(opcode, index, kInvalidIndex);
  switch (opcode) {
    case kGetConnections: {
      if (!powered_) return command_status(opcode, index, kNotPowered);
      Bytes reply;
      put_le16(reply, static_cast<uint16_t>(connections_.size()));
      for (const MgmtDevice& device : connections_) {
        Bytes entry = device_bytes(device);
        reply.insert(reply.end(), entry.begin(), entry.end());
      }
      return command_complete(opcode, index, 0, reply);
    }
    case kGetConnInfo: {
      MgmtDevice device = device_of(params);
      Bytes reply = device_bytes(device);
      bool connected = std::find(connections_.begin(), connections_.end(), device) != connections_.end();
      // Not Powered wins over Not Connected; a failure carries three zero info bytes so the reply
      // keeps its length.
      uint8_t status = !powered_ ? kNotPowered : connected ? 0 : kNotConnected;
      if (status == 0) {
        reply.insert(reply.end(), connection_info_.begin(), connection_info_.end());
      } else {
        reply.insert(reply.end(), 3, 0);
      }
      return command_complete(opcode, index, status, reply);
    }
    case kAddDevice: {
      MgmtDevice device = device_of(params);
      // The byte after the device must be 0, 1 or 2; duplicates (same address and type) are not
      // added again, yet still succeed.
      if (params[7] > 2) return command_complete(opcode, index, kInvalidParams, device_bytes(device));
      if (std::find(device_list_.begin(), device_list_.end(), device) == device_list_.end()) {
        device_list_.push_back(device);
      }
      return command_complete(opcode, index, 0, device_bytes(device));
    }
    case kRemoveDevice: {
      MgmtDevice device = device_of(params);
      auto it = std::find(device_list_.begin(), device_list_.end(), device);
      if (it == device_list_.end()) return command_complete(opcode, index, kInvalidParams, device_bytes(device));
      device_list_.erase(it);
      return command_complete(opcode, index, 0, device_bytes(device));
    }
    case kStartDiscovery: return start_discovery(index, params);
    case kUnpairDevice: {
      MgmtDevice device = device_of(params);
      // Only checks the Add Device list and never changes it.
      bool known = std::find(device_list_.begin(), device_list_.end(), device) != device_list_.end();
      return command_complete(opcode, index, known ? 0 : kNotPaired, device_bytes(device));
    }
    default: {  // kSetScanParams
      uint16_t interval = le16(params.data());
      uint16_t window = le16(params.data() + 2);
      // Both values at least 4 and window no larger than interval: 0x0010/0x0010 passes,
      // 0x0010/0x0011 fails.
      if (interval < 0x0004 || window < 0x0004 || window > interval) {
        return command_status(opcode, index, kInvalidParams);
      }
      return command_complete(opcode, index, 0, {});
    }
  }
}

void FakeMgmtKernel::handle(int fd, const Bytes& packet) {
  // Recorded and waiters woken before validation, so wait_for_commands also counts packets that
  // get no reply.
  received_.push_back(packet);
  received_changed_.notify_all();
  // The length field must equal the bytes after the 6-byte header: opcode, index, length 1 and one
  // parameter make a valid 7-byte packet.
  if (packet.size() < 6 || le16(packet.data() + 4) != packet.size() - 6) return;  // the kernel drops it
  uint16_t opcode = le16(packet.data());
  uint16_t index = le16(packet.data() + 2);
  Bytes params(packet.begin() + 6, packet.end());
  // Computed even when a fault follows, so state changes such as Add Device happen even if the
  // reply is dropped or rewritten.
  Bytes reply = answer(opcode, index, params);

  auto it = faults_.find(opcode);
  if (it == faults_.end()) {
    reply_and_act(fd, opcode, index, params, std::move(reply), std::chrono::milliseconds(0));
    return;
  }
  // Copied before the count drops; -1 never reaches zero, so such a fault lasts until set_fault
  // clears it.
  KernelFault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  // Sent undelayed ahead of the reply, and also when the fault is silent.
  for (const Bytes& event : fault.before) send_later(fd, event, std::chrono::milliseconds(0));
  if (fault.silent) return;
  // A status replaces the whole reply; as Command Complete it echoes only refusal_params.
  if (fault.status) {
    reply = fault.as_command_status ? command_status(opcode, index, *fault.status)
                                    : command_complete(opcode, index, *fault.status, refusal_params(opcode, params));
  }
  // The first reply parameters, where list replies keep their entry count: 6 header bytes, 2
  // opcode bytes and 1 status byte come before them.
  if (fault.claim_count && reply.size() >= 11) {
    reply[9] = static_cast<uint8_t>(*fault.claim_count & 0xFF);
    reply[10] = static_cast<uint8_t>(*fault.claim_count >> 8);
  }
  // Runs last, so it can cut through an overwritten count.
  if (fault.truncate_to && *fault.truncate_to < reply.size()) reply.resize(*fault.truncate_to);
  reply_and_act(fd, opcode, index, params, std::move(reply), fault.delay);
}

void FakeMgmtKernel::reply_and_act(int fd, uint16_t opcode, uint16_t index, const Bytes& params, Bytes reply,
                                   std::chrono::milliseconds delay) {
  // A Command Complete with status 0 for Start Discovery: the discovery runs.
  bool discovery_started =
      opcode == kStartDiscovery && reply.size() >= 9 && le16(reply.data()) == 0x0001 && reply[8] == 0;
  // The event code (bytes 0-1) and status (byte 8) were read before the move; a fault status or a
  // cut below 9 bytes thus keeps discovery from beginning.
  send_later(fd, std::move(reply), delay);
  // Queued after the reply with the same delay, so the stable flush sends the reply, then
  // Discovering 1, then the script events.
  if (discovery_started) begin_discovery(index, params[0], delay);
}

void FakeMgmtKernel::serve() {
  while (true) {
    // Slot 0 is the eventfd, which is why the read loop below starts at 1.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      // Checked before the flush, so packets still pending at shutdown are never sent.
      if (stopping_) return;
      auto now = std::chrono::steady_clock::now();
      // Replies that are due go out first, in the order they were made.
      auto due = std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.due > now; });
      for (auto it = due; it != pending_.end(); ++it) {
        if (it->fd >= 0) {
          send(it->fd, it->packet.data(), it->packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          continue;
        }
        // A broadcast goes to the kernel ends open at send time, not at queue time.
        for (int fd : kernel_ends_) send(fd, it->packet.data(), it->packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      pending_.erase(due, pending_.end());
      for (const Pending& p : pending_) {
        // Adds 1 ms because the cast truncates: 2.4 ms left becomes 3, so poll does not wake
        // early; with nothing pending the timeout stays -1.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
      for (int fd : kernel_ends_) fds.push_back({fd, POLLIN, 0});
    }
    // Polls without the lock so setters, broadcast and open_socket can run meanwhile.
    poll(fds.data(), fds.size(), timeout);
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);

    // Held while handling so answer and the fault logic see consistent state; each readable socket
    // yields one packet per iteration.
    std::lock_guard lock(mutex_);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Bytes packet(2048);
      ssize_t got = recv(fds[i].fd, packet.data(), packet.size(), MSG_DONTWAIT);
      if (got > 0) {
        packet.resize(static_cast<size_t>(got));
        handle(fds[i].fd, packet);
      } else if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
        // The caller closed its end.
        close(fds[i].fd);
        // Queued replies for this descriptor are dropped too, so a later socket reusing the number
        // cannot receive them.
        kernel_ends_.erase(std::remove(kernel_ends_.begin(), kernel_ends_.end(), fds[i].fd), kernel_ends_.end());
        std::erase_if(pending_, [&](const Pending& p) { return p.fd == fds[i].fd; });
      }
    }
  }
}

}  // namespace tyvo::testing
