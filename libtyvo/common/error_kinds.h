// Every error-kind number of the library in one list: the status codes its C interface
// returns, the kinds the agent's binding gives its Errors, and the management client's errors
// with the kernel status each one stands for. The headers of those parts include this one.
//
// The status codes are the C interface's own: include/tyvo.h names and numbers them for its
// callers, and errors.cpp checks at compile time that the two lists agree. This header does not
// include tyvo.h, so that the C names stay out of the binding's and the agent's namespaces.
#pragma once

#include <cstdint>

namespace tyvo::errors {

// The library's status codes.
inline constexpr uint8_t SUCCESS = 0;
inline constexpr uint8_t NOT_READY = 1;
inline constexpr uint8_t TIMEOUT = 2;
inline constexpr uint8_t CONNECTION_LOST = 3;
inline constexpr uint8_t BAD_PARAMS = 4;
inline constexpr uint8_t NOT_SUPPORTED = 5;

}  // namespace tyvo::errors

namespace tyvo::binding {

// The kinds of the binding's Errors: 101 to 105 for the status codes 1 to 5 in their order,
// then the binding's own failures.
enum ErrorKind : int {
  kNotReady = 101,
  kTimeout = 102,
  kConnectionLost = 103,
  kBadParams = 104,
  kNotSupported = 105,
  kUnexpectedResult = 106,
  kAlreadyClosed = 107,
};

}  // namespace tyvo::binding

namespace tyvo::btmgmt {

// The management client's errors. The first three are its own failures; UnknownCommand to
// PermissionDenied stand for the kernel's status codes 0x01 to 0x14 in that order; UnknownError
// for any other status. The values also index the client's table of names and descriptions.
enum class Error {
  SocketError = 0,
  BindError = 1,
  NoResponse = 2,
  UnknownCommand = 3,        // status 0x01
  NotConnected = 4,          // 0x02
  Failed = 5,                // 0x03
  ConnectFailed = 6,         // 0x04
  AuthenticationFailed = 7,  // 0x05
  NotPaired = 8,             // 0x06
  NoResources = 9,           // 0x07
  Timeout = 10,              // 0x08
  AlreadyConnected = 11,     // 0x09
  Busy = 12,                 // 0x0A
  Rejected = 13,             // 0x0B
  NotSupported = 14,         // 0x0C
  InvalidParameters = 15,    // 0x0D
  Disconnected = 16,         // 0x0E
  NotPowered = 17,           // 0x0F
  Canceled = 18,             // 0x10
  InvalidIndex = 19,         // 0x11
  RFKilled = 20,             // 0x12
  AlreadyPaired = 21,        // 0x13
  PermissionDenied = 22,     // 0x14
  UnknownError = 23,
};

// The kernel's status codes that have an Error of their own: status 0 is success.
inline constexpr uint8_t kFirstKernelStatus = 0x01;
inline constexpr uint8_t kLastKernelStatus = 0x14;

static_assert(static_cast<int>(Error::PermissionDenied) - static_cast<int>(Error::UnknownCommand) ==
              kLastKernelStatus - kFirstKernelStatus);

}  // namespace tyvo::btmgmt
