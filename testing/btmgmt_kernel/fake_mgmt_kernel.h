// The kernel's Bluetooth management interface, faked on socket pairs. It answers the
// commands the library sends, byte for byte as the kernel does, keeps a little controller
// state, broadcasts events to every open socket, and misbehaves on request.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tyvo::testing {

using Bytes = std::vector<uint8_t>;

// A device as the interface carries it: six address bytes (least significant first) and its type.
struct MgmtDevice {
  std::array<uint8_t, 6> address{};
  uint8_t type = 2;  // LE random
  friend bool operator==(const MgmtDevice&, const MgmtDevice&) = default;
};

// How the next replies to one opcode go wrong.
struct KernelFault {
  bool silent = false;                       // no reply at all
  std::chrono::milliseconds delay{0};        // the reply comes this late
  std::optional<uint8_t> status = {};        // a failure with this status
  bool as_command_status = false;            // the failure as a Command Status event
  std::optional<size_t> truncate_to = {};    // the reply cut to this many bytes
  std::optional<uint16_t> claim_count = {};  // list replies claim this many entries
  std::vector<Bytes> before = {};            // events sent ahead of the reply
  int times = -1;                            // replies affected; -1: all, 0: clears the fault
};

// What the controller hears once Start Discovery succeeds: the events (Device Found, or any
// packet) broadcast after Discovering 1, then Discovering 0 after `duration`, or never.
struct DiscoveryScript {
  std::vector<Bytes> events = {};
  std::optional<std::chrono::milliseconds> duration = std::chrono::milliseconds(0);
};

class FakeMgmtKernel {
 public:
  static constexpr uint16_t kController = 0;

  FakeMgmtKernel();
  ~FakeMgmtKernel();
  FakeMgmtKernel(const FakeMgmtKernel&) = delete;
  FakeMgmtKernel& operator=(const FakeMgmtKernel&) = delete;

  // The caller's end of a new socket (non-blocking, close-on-exec); the kernel serves the other.
  int open_socket();

  void set_connections(std::vector<MgmtDevice> connections);
  void set_powered(bool powered);
  void set_supported(std::vector<uint16_t> commands, std::vector<uint16_t> events);
  void set_connection_info(int8_t rssi, uint8_t tx_power, uint8_t max_tx_power);
  void set_fault(uint16_t opcode, KernelFault fault);
  // The next discoveries follow this script (by default they end at once and hear nothing).
  void set_discovery(DiscoveryScript script);

  // Sends the event to every open socket.
  void broadcast(const Bytes& event);

  std::vector<Bytes> received() const;          // every command packet, in order
  std::vector<MgmtDevice> device_list() const;  // what Add Device put there
  size_t open_sockets() const;
  bool wait_for_commands(size_t count, std::chrono::milliseconds timeout) const;

  // Event encoders, independent of the library's own.
  static Bytes command_complete(uint16_t opcode, uint16_t index, uint8_t status, const Bytes& params);
  static Bytes command_status(uint16_t opcode, uint16_t index, uint8_t status);
  static Bytes event(uint16_t code, uint16_t index, const Bytes& params);
  // Device Found: address (least significant byte first), type, RSSI, flags, then the EIR data.
  static Bytes device_found(uint16_t index, const MgmtDevice& device, int8_t rssi, const Bytes& eir,
                            uint32_t flags = 0);
  // Discovering: address type and state (1 started, 0 stopped).
  static Bytes discovering(uint16_t index, uint8_t type, bool on);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    int fd;  // -1: to every open socket
    Bytes packet;
  };

  void serve();
  void handle(int fd, const Bytes& packet);
  // The reply to one command, before any fault.
  Bytes answer(uint16_t opcode, uint16_t index, const Bytes& params);
  Bytes start_discovery(uint16_t index, const Bytes& params);
  void begin_discovery(uint16_t index, uint8_t type, std::chrono::milliseconds delay);
  // Queues the reply and does what the kernel does once it has answered.
  void reply_and_act(int fd, uint16_t opcode, uint16_t index, const Bytes& params, Bytes reply,
                     std::chrono::milliseconds delay);
  void send_later(int fd, Bytes packet, std::chrono::milliseconds delay);
  void wake();

  mutable std::mutex mutex_;
  mutable std::condition_variable received_changed_;
  std::vector<int> kernel_ends_;
  std::vector<Pending> pending_;
  std::vector<Bytes> received_;
  std::vector<MgmtDevice> connections_;
  std::vector<MgmtDevice> device_list_;
  std::vector<uint16_t> supported_commands_;
  std::vector<uint16_t> supported_events_;
  std::map<uint16_t, KernelFault> faults_;
  bool powered_ = true;
  DiscoveryScript discovery_script_;
  // While discovering: when the discovery ends (the far future for one that never ends).
  std::optional<std::chrono::steady_clock::time_point> discovering_until_;
  std::array<uint8_t, 3> connection_info_{0xC4, 0x04, 0x0C};  // -60 dBm, 4, 12
  bool stopping_ = false;
  int wake_fd_;
  std::thread thread_;
};

}  // namespace tyvo::testing
