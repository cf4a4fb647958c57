// A management command: its packet, how its reply is recognised and the reply it keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libtyvo/btmgmt/address.h"
#include "libtyvo/btmgmt/result.h"

namespace tyvo::btmgmt {

// Event codes of the replies and the size of the buffer one event is read into.
inline constexpr uint16_t kCommandComplete = 0x0001;
inline constexpr uint16_t kCommandStatus = 0x0002;
inline constexpr size_t kEventBufferSize = 1024;
// The controller index of commands about no controller.
inline constexpr uint16_t kNoController = 0xFFFF;

uint16_t read_le16(const uint8_t* bytes);

class Command {
 public:
  virtual ~Command() = default;

  virtual uint16_t get_cmd_code() const = 0;
  virtual uint16_t get_ctrl_index() const = 0;
  virtual uint16_t get_param_length() const = 0;
  virtual std::vector<uint8_t> get_params() const = 0;
  // Whether the event (length bytes read) answers this command.
  virtual bool is_response(const uint8_t* event, size_t length) const = 0;
  // Keeps the event as this command's reply, replacing one kept earlier.
  virtual void store_response(std::vector<uint8_t> response) = 0;
  virtual std::chrono::milliseconds get_timeout() const = 0;

  // Header (opcode, controller index, parameter length; 16-bit little-endian each), then the parameters.
  std::vector<uint8_t> get_packet() const;
  size_t get_packet_length() const;
};

// What every command type shares: the fields, the packet and the checks of its reply.
class BasicCommand : public Command {
 public:
  BasicCommand(uint16_t cmd_code, uint16_t ctrl_index, std::vector<uint8_t> params, std::chrono::milliseconds timeout);

  uint16_t get_cmd_code() const override { return cmd_code_; }
  uint16_t get_ctrl_index() const override { return ctrl_index_; }
  uint16_t get_param_length() const override { return static_cast<uint16_t>(params_.size()); }
  std::vector<uint8_t> get_params() const override { return params_; }
  // A Command Complete or Command Status for this opcode and controller.
  bool is_response(const uint8_t* event, size_t length) const override;
  void store_response(std::vector<uint8_t> response) override { response_ = std::move(response); }
  std::chrono::milliseconds get_timeout() const override { return timeout_; }

 protected:
  // The reply's return parameters once its status is 0. NoResponse without a reply, the
  // status's error for a failure, UnknownError for a reply shorter than its header claims
  // or with fewer return parameters than min_length.
  Result<std::span<const uint8_t>> return_params(size_t min_length) const;

 private:
  uint16_t cmd_code_;
  uint16_t ctrl_index_;
  std::vector<uint8_t> params_;
  std::chrono::milliseconds timeout_;
  std::vector<uint8_t> response_;
};

// A command about one device: its parameters start with the address, and a successful
// reply must name the same device.
class DeviceCommand : public BasicCommand {
 public:
  DeviceCommand(uint16_t cmd_code, uint16_t ctrl_index, const Address& address, std::vector<uint8_t> extra_params,
                std::chrono::milliseconds timeout);

  bool is_response(const uint8_t* event, size_t length) const override;

 protected:
  // The device the successful reply names.
  Result<Address> replied_address() const;

 private:
  Address address_;
};

}  // namespace tyvo::btmgmt
