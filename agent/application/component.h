// The parts the agent is built from.
//
// The application builds every component first, then calls InitConfiguration on each (where a
// component declares its configuration keys), then Start on each in a fixed order. At shutdown
// it calls Close on every started component at the same time, so Close must be safe to run
// while any other component closes.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "agent/clients/clients.h"
#include "agent/config/config.h"
#include "libs/base/channel.h"
#include "libs/base/error.h"

namespace tyvo::application {

class Component {
 public:
  virtual ~Component() = default;
  virtual Error Close() = 0;
  virtual std::string ID() const = 0;
  virtual void InitConfiguration(const config::Config& root) = 0;
  virtual Error Start(clients::Clients& services) = 0;
};

// A queue on which a component asks the process to end: a value sent on it ends the process,
// closing it ends nothing. Without buffer: the sender waits until the application takes it.
using KillQueue = Channel<std::any>;

// Offered by the components that may ask the process to end.
class Killer {
 public:
  virtual ~Killer() = default;
  virtual std::shared_ptr<KillQueue> KillChan() = 0;
};

}  // namespace tyvo::application
