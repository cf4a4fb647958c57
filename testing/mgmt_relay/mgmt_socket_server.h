// Serves the management sockets of a FakeMgmtKernel to other processes: each connection to a
// Unix socket in a fresh folder receives one new kernel socket (SCM_RIGHTS). An agent started
// with LD_PRELOAD=MgmtSocketServer::ShimPath() and TYVO_MGMT_SOCKET=path() opens its Bluetooth
// management sockets here.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

namespace tyvo::testing {

class MgmtSocketServer {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  explicit MgmtSocketServer(FakeMgmtKernel& kernel);
  ~MgmtSocketServer();
  MgmtSocketServer(const MgmtSocketServer&) = delete;
  MgmtSocketServer& operator=(const MgmtSocketServer&) = delete;

  const std::string& path() const { return path_; }
  // The library to preload into the agent.
  static std::string ShimPath();

 private:
  void Serve();

  FakeMgmtKernel& kernel_;
  std::string folder_, path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tyvo::testing
