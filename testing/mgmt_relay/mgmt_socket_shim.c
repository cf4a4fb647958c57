/* Preloaded into an agent process under test (LD_PRELOAD): the kernel's Bluetooth management
 * socket, which this machine does not have, comes from the test process instead. A socket of
 * family AF_BLUETOOTH is fetched over the Unix socket named by TYVO_MGMT_SOCKET (one file
 * descriptor passed with SCM_RIGHTS, served by a FakeMgmtKernel); binding it succeeds at once.
 * Every other socket is the C library's. Built without sanitizer flags, like the programs it
 * is loaded into may not be. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kAfBluetooth = 31 };

static int (*real_socket)(int, int, int);
static int (*real_bind)(int, const struct sockaddr*, socklen_t);

static int fetch_socket(void) {
  const char* path = getenv("TYVO_MGMT_SOCKET");
  if (path == NULL || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int link = real_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link < 0) return -1;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strcpy(address.sun_path, path);
  if (connect(link, (struct sockaddr*)&address, sizeof address) < 0) {
    close(link);
    errno = EAFNOSUPPORT;
    return -1;
  }
  char byte;
  struct iovec part = {.iov_base = &byte, .iov_len = 1};
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr message = {
      .msg_iov = &part, .msg_iovlen = 1, .msg_control = control.space, .msg_controllen = sizeof control.space};
  ssize_t got;
  do {
    got = recvmsg(link, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  close(link);
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (got != 1 || header == NULL || header->cmsg_type != SCM_RIGHTS) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int fd;
  memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

int socket(int domain, int type, int protocol) {
  if (real_socket == NULL) real_socket = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  if (domain == kAfBluetooth) return fetch_socket();
  return real_socket(domain, type, protocol);
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  if (real_bind == NULL) real_bind = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
  if (address != NULL && length >= sizeof(sa_family_t) && address->sa_family == kAfBluetooth) return 0;
  return real_bind(fd, address, length);
}
