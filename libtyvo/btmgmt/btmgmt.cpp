/*
 * Sends management commands over the socket and waits for the matching reply, and wraps the socket
 * in a move-only BTMgmt. Each BTMgmt operation builds one command, runs it through send_command,
 * and then asks that command to parse the reply it stored. send_command polls in 1 ms steps so
 * that it checks the deadline between reads; a read the command does not take as its reply is
 * dropped and the wait goes on. The socket comes from open_socket and is closed by the destructor,
 * or when a move assignment overwrites the BTMgmt.
 */
#include "libtyvo/btmgmt/btmgmt.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "libtyvo/btmgmt/add_device_cmd.h"
#include "libtyvo/btmgmt/get_connections_cmd.h"
#include "libtyvo/btmgmt/remove_device_cmd.h"
#include "libtyvo/btmgmt/set_scan_params_cmd.h"
#include "libtyvo/btmgmt/socket_opener.h"
#include "libtyvo/btmgmt/unpair_device_cmd.h"

namespace tyvo::btmgmt {
namespace {

// Short steps keep the wait from running much past the time-out.
constexpr int kPollStepMs = 1;

}  // namespace

Result<Done> send_command(int fd, Command& command) {
  std::vector<uint8_t> packet = command.get_packet();
  // Not examined: a command that could not be written shows as a missing reply. No SIGPIPE
  // when the other end is gone.
  [[maybe_unused]] ssize_t written = send(fd, packet.data(), command.get_packet_length(), MSG_NOSIGNAL);

  using Clock = std::chrono::system_clock;
  const Clock::time_point start = Clock::now();
  while (true) {
    pollfd p{fd, POLLIN | POLLERR | POLLHUP, 0};
    if (poll(&p, 1, kPollStepMs) > 0 && p.revents != 0) {
      // A hung-up or failed socket reports events without POLLIN, which ends the exchange at once
      // with UnknownError instead of waiting out the time-out.
      if ((p.revents & POLLIN) == 0) return Error::UnknownError;
      std::vector<uint8_t> buffer(kEventBufferSize, 0);
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 1) return Error::UnknownError;
      if (command.is_response(buffer.data(), static_cast<size_t>(n))) {
        // Only what was read is kept, so the parsers cannot take zeros for reply bytes.
        buffer.resize(static_cast<size_t>(n));
        command.store_response(std::move(buffer));
        return Done{};
      }
    }
    const Clock::time_point now = Clock::now();
    if (now < start) return Error::UnknownError;  // the wall clock was set back
    // Checked after every step, whether or not something was read, so a stream of unrelated events
    // cannot keep the wait open past the command's time-out.
    if (now - start > command.get_timeout()) return Error::Timeout;
  }
}

Result<BTMgmt> BTMgmt::create(std::chrono::milliseconds reply_timeout) {
  Result<int> fd = open_socket();
  // Errors from open_socket pass through unchanged.
  if (!fd) return fd.error();
  return BTMgmt(*fd, reply_timeout);
}

BTMgmt::~BTMgmt() {
  if (fd_ >= 0) close(fd_);
}

// The moved-from object is left with fd -1, so its destructor closes nothing.
BTMgmt::BTMgmt(BTMgmt&& other) noexcept : fd_(std::exchange(other.fd_, -1)), reply_timeout_(other.reply_timeout_) {}

BTMgmt& BTMgmt::operator=(BTMgmt&& other) noexcept {
  if (this != &other) {
    // The socket held before is closed before the other's is taken.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    reply_timeout_ = other.reply_timeout_;
  }
  return *this;
}

template <class C>
auto BTMgmt::exchange(C command) -> decltype(command.get_result()) {
  Result<Done> sent = send_command(fd_, command);
  if (!sent) return sent.error();
  return command.get_result();
}

Result<SupportedCmdsResult> BTMgmt::get_supported_cmds() { return exchange(GetSupportedCmdsCommand(reply_timeout_)); }

Result<std::vector<Address>> BTMgmt::get_connections(uint16_t ctrl_index) {
  return exchange(GetConnectionsCommand(ctrl_index, reply_timeout_));
}

Result<ConnectionInfo> BTMgmt::get_connection_info(uint16_t ctrl_index, const Address& address) {
  return exchange(GetConnectionInfoCommand(ctrl_index, address, reply_timeout_));
}

Result<Address> BTMgmt::add_device(uint16_t ctrl_index, const Address& address) {
  return exchange(AddDeviceCommand(ctrl_index, address, reply_timeout_));
}

Result<Address> BTMgmt::remove_device(uint16_t ctrl_index, const Address& address) {
  return exchange(RemoveDeviceCommand(ctrl_index, address, reply_timeout_));
}

Result<Address> BTMgmt::unpair_device(uint16_t ctrl_index, const Address& address) {
  return exchange(UnpairDeviceCommand(ctrl_index, address, reply_timeout_));
}

Result<Done> BTMgmt::set_scan_params(uint16_t ctrl_index, uint16_t interval, uint16_t window) {
  return exchange(SetScanParamsCommand(ctrl_index, interval, window, reply_timeout_));
}

}  // namespace tyvo::btmgmt
