// The protocol engine of one live connection. Its comm thread takes the chunks that the
// transport receives, cuts them into frames, answers the endpoint's trap, hands each reply to
// the one active command and sends that command's next request. The entry points start a
// command from the caller's thread; the command delivers its outcome on the caller's reply
// channel, and the caller waits on it with its own time-out.
//
// The engine is not ready until the endpoint's first trap has been answered. The comm thread
// sleeps until a chunk arrives, the transport ends or the engine is destroyed; destroying the
// engine wakes and joins it, stops and joins the transport's thread, and releases the active
// command, which closes its reply channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "libtyvo/src/bytes.h"
#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"
#include "libtyvo/src/transport.h"

namespace tyvo::comm {

using bytes::Bytes;
using cmd::ReplyTx;

struct CommInner;

class Comm {
 public:
  // An engine on the endpoint's GATT characteristics: the one it sends notifications on and
  // the one it receives writes on.
  Comm(std::string rd_char_object_path, std::string wr_char_object_path, transport::StatsTx stats_tx);
  // Takes over the transport and starts the comm thread, which starts the transport.
  // Requests written before the transport runs stay queued in it.
  Comm(std::unique_ptr<transport::Transport> socket, transport::StatsTx stats_tx);
  ~Comm();

  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;

  bool is_ready() const;
  // None until the first trap; the wake reasons only accumulate.
  std::optional<endpoint::TrapReason> get_trap_reason() const;

  // One entry point per command. While a command is active a new one is dropped at once
  // (its reply channel closes) and the active one's current request goes out again.
  void info(ReplyTx<endpoint::EndpointInfo> result);
  void status(ReplyTx<endpoint::EndpointStatus> result);
  void sleep(ReplyTx<bool> result, uint16_t sleep_time_sec);
  // False, with nothing sent, when a write of a motion-detection, ADXL362 or sensor setting
  // meets an endpoint that announced neither motion detection nor sample on activity.
  bool cfg(ReplyTx<endpoint::EndpointCfgResult> result, uint8_t key, bool set_get, Bytes data);
  void get_sample(ReplyTx<endpoint::Sample> result, uint8_t sensor, bool newest_oldest, bool compression);
  void delete_sample(ReplyTx<bool> result, uint8_t sensor, uint64_t timestamp);
  void delete_all_samples(ReplyTx<bool> result);
  void dfu(ReplyTx<bool> result, Bytes data, Bytes sha256);
  // False, with nothing sent, when setting a mode whose feature the endpoint did not announce.
  bool work_mode(ReplyTx<endpoint::WorkMode> result, bool set_get, uint16_t work_mode);
  void chip_erase(ReplyTx<bool> result);
  void reboot(ReplyTx<bool> result);
  void sample_now(ReplyTx<bool> result);
  void sleep_now(ReplyTx<bool> result, uint16_t sleep_time_sec);
  void get_prod_lifecycle(ReplyTx<endpoint::ProdLifeCycle> result);
  void set_prod_lifecycle(ReplyTx<bool> result, uint8_t stage);
  void get_log_event(ReplyTx<endpoint::EndpointLogEventResult> result);

 private:
  void start(std::unique_ptr<cmd::Cmd> command);
  // Builds the command from the arguments and starts it under the engine lock.
  template <class Command, class... Args>
  void launch(Args&&... args);

  std::shared_ptr<CommInner> inner;
  std::jthread handle;  // the comm thread; its stop token is the engine's running flag
};

}  // namespace tyvo::comm
