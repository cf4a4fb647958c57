// RunCommand: runs a program without a shell and collects what it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "libs/base/error.h"

namespace tyvo {

struct CommandResult {
  int exit_status = 0;       // the exit code, or 128 + the signal number when a signal ended it
  std::string output;        // everything written to standard output
  std::string error_output;  // everything written to standard error, kept apart
  bool succeeded() const { return exit_status == 0; }
};

// Starts argv[0] (looked up in PATH when it has no slash) with the other elements as its
// arguments, standard input from /dev/null, default signal dispositions and an empty signal
// mask, and waits for it. An exit status other than zero is not an error: callers read it from
// the result. Errors: an empty argv, a program that cannot be started, and the time-out
// (the program and everything it started in its process group are killed first).
Result<CommandResult> RunCommand(const std::vector<std::string>& argv,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace tyvo
