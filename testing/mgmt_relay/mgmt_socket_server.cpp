/*
 * Hands FakeMgmtKernel sockets to other processes. The constructor binds a Unix listener in a
 * temporary folder, makes a wake pipe and starts a thread in Serve. Serve accepts connections and
 * sends each one a new kernel socket. The destructor wakes the thread through the pipe and joins
 * it, then closes the descriptors and removes the folder.
 */
#include "testing/mgmt_relay/mgmt_socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::testing {
namespace {

void SendDescriptor(int link, int fd) {
  // A passed descriptor must travel with at least one byte of ordinary data; the byte's value is
  // not used.
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Only EINTR is retried; any other
  // failure leaves that connection without a descriptor.
  while (sendmsg(link, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

MgmtSocketServer::MgmtSocketServer(FakeMgmtKernel& kernel) : kernel_(kernel) {
  folder_ = MakeTempFolder("tyvo_mgmt_");
  path_ = folder_ + "/mgmt.sock";
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      listen(listener_, 16) < 0 || pipe2(wake_, O_CLOEXEC) < 0) {
    throw std::runtime_error(std::string("management socket server: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { Serve(); });
}

MgmtSocketServer::~MgmtSocketServer() {
  // This write must come before join: Serve waits in poll with no timeout, and only the pipe makes
  // it return.
  if (write(wake_[1], "x", 1) < 0) {
  }
  thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) close(fd);
  std::filesystem::remove_all(folder_);
}

std::string MgmtSocketServer::ShimPath() { return TYVO_MGMT_SOCKET_SHIM; }

void MgmtSocketServer::Serve() {
  for (;;) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake-up ends the loop even when connections are still waiting.
    if (ready[1].revents != 0) return;
    const int link = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (link < 0) continue;
    const int fd = kernel_.open_socket();
    SendDescriptor(link, fd);
    close(fd);  // the agent holds its own copy; the kernel serves the other end
    close(link);
  }
}

}  // namespace tyvo::testing
