/*
 * A background thread polls the management socket, keeps only the events parse_device_disconnected
 * accepts and sends them to the queue given at creation. create opens the socket, the constructor
 * starts the thread on it, and the destructor stops and joins the thread before closing the
 * socket, so the thread never uses a closed descriptor.
 */
#include "libtyvo/btmgmt/event_listener.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "libtyvo/btmgmt/cmd.h"
#include "libtyvo/btmgmt/socket_opener.h"

namespace tyvo::btmgmt {
namespace {

// A 6-byte header plus 8 parameter bytes: the address, its type and the reason.
constexpr size_t kEventSize = 14;
constexpr size_t kReadSize = 128;

}  // namespace

std::optional<DeviceDisconnectedEvent> parse_device_disconnected(const uint8_t* bytes, size_t length) {
  if (length != kEventSize || read_le16(bytes) != kDeviceDisconnected || bytes[13] != kReasonAuthenticationFailure) {
    return std::nullopt;
  }
  DeviceDisconnectedEvent event;
  event.ctrl_index = read_le16(bytes + 2);
  event.param_length = read_le16(bytes + 4);
  // Bytes 6 to 11 are the address and byte 12 is its type.
  event.address = Address::from_bytes(bytes + 6, bytes[12]);
  event.reason = bytes[13];
  return event;
}

Result<std::unique_ptr<BTMgmtEventListener>> BTMgmtEventListener::create(
    queue::Sender<DeviceDisconnectedEvent> events) {
  Result<int> fd = open_socket();
  if (!fd) return fd.error();
  return std::unique_ptr<BTMgmtEventListener>(new BTMgmtEventListener(*fd, std::move(events)));
}

BTMgmtEventListener::BTMgmtEventListener(int fd, queue::Sender<DeviceDisconnectedEvent> events)
    : fd_(fd), thread_(listen_events, fd, std::move(events)) {}

BTMgmtEventListener::~BTMgmtEventListener() {
  // The stop request also releases a send waiting for room in a full queue.
  thread_.request_stop();
  thread_.join();
  close(fd_);
}

void BTMgmtEventListener::listen_events(std::stop_token stop, int fd, queue::Sender<DeviceDisconnectedEvent> events) {
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    // The 1 ms poll timeout keeps the loop rechecking the stop request while no events arrive.
    int ready = poll(&p, 1, 1);
    if (ready == 0) continue;
    uint8_t buffer[kReadSize] = {};
    // Without POLLIN (an error, a hang-up or a failed poll), nothing is read and the step is
    // handled like a failed read.
    ssize_t n = (p.revents & POLLIN) != 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (n <= 0) {
      // A socket in error or hung up stays "ready": wait the poll step instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    std::optional<DeviceDisconnectedEvent> event = parse_device_disconnected(buffer, static_cast<size_t>(n));
    if (event && !events.send(*event, stop) && !stop.stop_requested()) return;  // the receiver is gone
  }
}

}  // namespace tyvo::btmgmt
