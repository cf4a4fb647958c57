/*
 * Opens management sockets either through an opener installed for the process or, when none is
 * installed, by creating and binding a raw kernel socket. The installed opener lives in a
 * function-local static guarded by opener_mutex.
 */
#include "libtyvo/btmgmt/socket_opener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace tyvo::btmgmt {
namespace {

constexpr int kAfBluetooth = 31;
constexpr int kBtprotoHci = 1;
constexpr uint16_t kHciDevNone = 0xFFFF;
constexpr uint16_t kHciChannelControl = 3;

// The kernel's HCI socket address: family, device, channel.
struct HciAddress {
  uint16_t family;
  uint16_t device;
  uint16_t channel;
};
// bind is given sizeof address, so the struct must be exactly three 16-bit fields with no padding.
static_assert(sizeof(HciAddress) == 6);

std::mutex opener_mutex;
SocketOpener& installed_opener() {
  static SocketOpener opener;
  return opener;
}

}  // namespace

Result<int> open_kernel_socket() {
  int fd = socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, kBtprotoHci);
  if (fd < 0) return Error::SocketError;
  HciAddress address{kAfBluetooth, kHciDevNone, kHciChannelControl};
  // The descriptor is closed on a failed bind, so no socket is left open.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return Error::BindError;
  }
  return fd;
}

void set_socket_opener(SocketOpener opener) {
  std::lock_guard lock(opener_mutex);
  installed_opener() = std::move(opener);
}

Result<int> open_socket() {
  SocketOpener opener;
  {
    std::lock_guard lock(opener_mutex);
    // The opener is copied under the lock and called outside it, so a slow opener does not hold
    // the mutex and a concurrent replacement cannot destroy it mid-call.
    opener = installed_opener();
  }
  // An empty opener, the default, falls back to the kernel socket.
  return opener ? opener() : open_kernel_socket();
}

}  // namespace tyvo::btmgmt
