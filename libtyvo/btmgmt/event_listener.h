// Watches the management socket for devices disconnected because authentication failed,
// and hands each one to a queue. Its thread lives as long as the listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "libtyvo/btmgmt/address.h"
#include "libtyvo/btmgmt/result.h"
#include "libtyvo/common/queue.h"

namespace tyvo::btmgmt {

inline constexpr uint16_t kDeviceDisconnected = 0x000C;
// The reason code of a disconnection after failed authentication.
inline constexpr uint8_t kReasonAuthenticationFailure = 4;

struct DeviceDisconnectedEvent {
  uint16_t event_code = kDeviceDisconnected;
  uint16_t ctrl_index = 0;
  uint16_t param_length = 0;
  Address address;
  uint8_t reason = 0;
};

// The event read in those bytes, when they are exactly one Device Disconnected event of
// 14 bytes with reason 4.
std::optional<DeviceDisconnectedEvent> parse_device_disconnected(const uint8_t* bytes, size_t length);

class BTMgmtEventListener {
 public:
  // Opens its own management socket (SocketError / BindError) and starts listening.
  static Result<std::unique_ptr<BTMgmtEventListener>> create(queue::Sender<DeviceDisconnectedEvent> events);

  // Stops the thread, waits for it, then closes the socket.
  ~BTMgmtEventListener();
  BTMgmtEventListener(const BTMgmtEventListener&) = delete;
  BTMgmtEventListener& operator=(const BTMgmtEventListener&) = delete;

 private:
  BTMgmtEventListener(int fd, queue::Sender<DeviceDisconnectedEvent> events);
  static void listen_events(std::stop_token stop, int fd, queue::Sender<DeviceDisconnectedEvent> events);

  int fd_;
  std::jthread thread_;
};

}  // namespace tyvo::btmgmt
