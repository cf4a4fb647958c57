// Where management sockets come from. The library opens every one through open_socket();
// tests put a fake kernel behind it with set_socket_opener. Internal: not part of the C interface.
#pragma once

#include <functional>

#include "libtyvo/btmgmt/result.h"

namespace tyvo::btmgmt {

// Gives an open socket bound to the management control channel, or SocketError / BindError.
using SocketOpener = std::function<Result<int>()>;

// The kernel's management socket: a raw HCI socket (non-blocking, close-on-exec) bound to
// no controller on the control channel.
Result<int> open_kernel_socket();

// Replaces the opener for the whole process; an empty one brings back open_kernel_socket.
void set_socket_opener(SocketOpener opener);

Result<int> open_socket();

}  // namespace tyvo::btmgmt
