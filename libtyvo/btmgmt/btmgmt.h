// A synchronous client of the kernel's Bluetooth management interface. Each operation
// writes one command and waits for its reply; a BTMgmt has no lock, so one shared between
// threads is used under its owner's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "libtyvo/btmgmt/address.h"
#include "libtyvo/btmgmt/cmd.h"
#include "libtyvo/btmgmt/get_connection_info_cmd.h"
#include "libtyvo/btmgmt/get_supported_cmds_cmd.h"
#include "libtyvo/btmgmt/result.h"

namespace tyvo::btmgmt {

inline constexpr std::chrono::milliseconds kReplyTimeout(1000);

// Writes the command and waits for its reply, which the command then keeps. Events that do
// not answer it are read and dropped. Timeout when none comes within the command's time-out.
Result<Done> send_command(int fd, Command& command);

class BTMgmt {
 public:
  // Opens the management socket (SocketError / BindError). reply_timeout bounds every
  // operation's wait; only tests shorten it.
  static Result<BTMgmt> create(std::chrono::milliseconds reply_timeout = kReplyTimeout);

  ~BTMgmt();
  BTMgmt(BTMgmt&& other) noexcept;
  BTMgmt& operator=(BTMgmt&& other) noexcept;
  BTMgmt(const BTMgmt&) = delete;
  BTMgmt& operator=(const BTMgmt&) = delete;

  Result<SupportedCmdsResult> get_supported_cmds();
  Result<std::vector<Address>> get_connections(uint16_t ctrl_index);
  Result<ConnectionInfo> get_connection_info(uint16_t ctrl_index, const Address& address);
  Result<Address> add_device(uint16_t ctrl_index, const Address& address);
  Result<Address> remove_device(uint16_t ctrl_index, const Address& address);
  Result<Address> unpair_device(uint16_t ctrl_index, const Address& address);
  Result<Done> set_scan_params(uint16_t ctrl_index, uint16_t interval, uint16_t window);

  int fd() const { return fd_; }

 private:
  BTMgmt(int fd, std::chrono::milliseconds reply_timeout) : fd_(fd), reply_timeout_(reply_timeout) {}
  template <class C>
  auto exchange(C command) -> decltype(command.get_result());

  int fd_;
  std::chrono::milliseconds reply_timeout_;
};

}  // namespace tyvo::btmgmt
