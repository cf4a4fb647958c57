// Read Management Supported Commands (0x0002): which commands and events the kernel knows.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

// Holds the codes as the reply listed them. Duplicates are kept, and the lookups scan the vectors.
class SupportedCmdsResult {
 public:
  void add_cmd(uint16_t code) { commands.push_back(code); }
  void add_event(uint16_t code) { events.push_back(code); }
  bool is_cmd_supported(uint16_t code) const;
  bool is_event_supported(uint16_t code) const;

  std::vector<uint16_t> commands;
  std::vector<uint16_t> events;
};

// Sent with kNoController, since the request is about no controller. get_result reads the reply.
class GetSupportedCmdsCommand : public BasicCommand {
 public:
  static constexpr uint16_t kCode = 0x0002;

  explicit GetSupportedCmdsCommand(std::chrono::milliseconds timeout);
  Result<SupportedCmdsResult> get_result() const;
};

}  // namespace tyvo::btmgmt
