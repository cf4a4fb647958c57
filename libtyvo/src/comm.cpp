/*
 * Implements the engine declared in comm.h. CommInner holds the exchange, the transport and what
 * the last trap announced, all guarded by one mutex. comm_thread starts the transport with a
 * receive queue. For each chunk it then takes the lock and feeds the chunk to the exchange, which
 * returns any trap and the frames to write. Each entry point takes the same lock and may refuse on
 * the announced features or a parameter check. Otherwise it passes a command to start, which
 * writes whatever first frame the exchange returns.
 */
#include "libtyvo/src/comm.h"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "libtyvo/src/cmd_cfg.h"
#include "libtyvo/src/cmd_dfu.h"
#include "libtyvo/src/cmd_info.h"
#include "libtyvo/src/cmd_logevent.h"
#include "libtyvo/src/cmd_ondemand.h"
#include "libtyvo/src/cmd_sample.h"
#include "libtyvo/src/cmd_sleep.h"
#include "libtyvo/src/cmd_status.h"
#include "libtyvo/src/cmd_workmode.h"
#include "libtyvo/src/exchange.h"
#include "libtyvo/src/gatt_transport.h"
#include "libtyvo/src/log.h"

namespace tyvo::comm {

namespace {

constexpr const char* kTarget = "tyvo::comm";

// Offsets count from the least significant bit. For example, the word 0x000C has offsets 2 and 3
// set.
bool bit(uint16_t word, unsigned offset) { return (word >> offset & 1) != 0; }

}  // namespace

// The engine state, guarded by `mutex` (the engine lock). The exchange holds the receive
// buffer, the pid of the last request and the active command.
struct CommInner {
  explicit CommInner(std::unique_ptr<transport::Transport> socket) : socket(std::move(socket)) {}

  void bytes_received(std::span<const uint8_t> data);
  void handle_trap(const packet::Qomb& trap);
  // Each frame is a separate transport write, in the order the exchange returned them.
  void write(const std::vector<Bytes>& frames) {
    for (const Bytes& frame : frames) socket->write(frame);
  }

  std::mutex mutex;
  exchange::Exchange exchange;
  // This is set once the first trap's answer has been written, and nothing clears it. is_ready
  // therefore stays true after the link is lost.
  bool trap_arrived = false;
  // handle_trap only ever sets these fields to 1, so the reasons from successive traps accumulate.
  endpoint::TrapReason trap_reason;
  // Unlike trap_reason, each of these four flags is rewritten by every trap, so they follow the
  // latest announcement.
  bool stream_support = false;
  bool compression_support = false;
  bool motion_detection_support = false;
  bool sample_on_activity_support = false;
  std::unique_ptr<transport::Transport> socket;
};

void CommInner::bytes_received(std::span<const uint8_t> data) {
  // The exchange parses the chunk and returns any trap, together with the frames it wants sent.
  exchange::Received received = exchange.bytes_received(data);
  // The trap is decoded before the writes, so the feature flags are current before the lock is
  // released to the entry points.
  if (received.trap) handle_trap(*received.trap);
  write(received.to_send);  // the exchange has already framed the trap's answer
  // The flag is set only after the trap's answer has been written, so is_ready is never true
  // before the endpoint's answer has gone out.
  if (received.trap) trap_arrived = true;
}

void CommInner::handle_trap(const packet::Qomb& trap) {
  // Parameters 0, 1 and 2 announce the stream, compression and feature versions. The first data
  // byte carries the wake flags.
  const Bytes data = trap.get_data();
  // The flag byte counts only in data of at least two bytes; without it no flag is set.
  const uint8_t flags = data.size() >= 2 ? data[0] : 0;

  const auto streaming = trap.get_param(0);
  // With no parameter 0, get_sample uses the piecewise CmdGet instead of the stream command.
  stream_support = streaming.has_value();
  if (streaming) log::debug(kTarget, "streaming is supported, version = ", *streaming);

  const auto compression = trap.get_param(1);
  compression_support = false;
  if (compression) {
    log::debug(kTarget, "compression is supported, version = ", *compression);
    // Only compression version 0 is accepted. Any other announced version leaves compression off.
    compression_support = *compression == 0;
    if (*compression != 0) log::debug(kTarget, "libtyvo doen't support compression version = ", *compression);
  }

  const auto features = trap.get_param(2);
  motion_detection_support = false;
  sample_on_activity_support = false;
  if (features) {
    log::debug(kTarget, "supported features, version = ", *features);
    // The feature word is a bit mask. The tests show that 0x0004 enables motion detection, 0x0008
    // enables sample on activity, and 0x000C enables both.
    motion_detection_support = bit(*features, packet::TRAP_FEAT_OFST_MOTION_DETECTION);
    if (!motion_detection_support) log::debug(kTarget, "EP doen't support motion detection feature");
    log::debug(kTarget, "supported features, version = ", *features);
    sample_on_activity_support = bit(*features, packet::TRAP_FEAT_OFST_SAMPLE_ON_ACTIVITY);
    if (!sample_on_activity_support) log::debug(kTarget, "EP doen't support sample on activity feature");
  }

  // Flags only turn reasons on. A trap whose flag bits are clear leaves earlier reasons in place.
  if (bit(flags, packet::TRAP_DATA_OFST_ACTV_MACHINE_ON)) trap_reason.machine_on = 1;
  if (bit(flags, packet::TRAP_DATA_OFST_ACTV_MACHINE_OFF)) trap_reason.machine_off = 1;
  if (bit(flags, packet::TRAP_DATA_OFST_DATA_AVAILABLE)) trap_reason.samples_ready = 1;
  if (bit(flags, packet::TRAP_DATA_OFST_LOG_EVENTS_AVAILABLE)) trap_reason.log_events_ready = 1;
}

namespace {

// Runs on the jthread, which passes its stop token as `running`. The transport starts under the
// engine lock, so no entry point writes to it during start-up. The thread then sleeps in recv
// until a chunk arrives, the queue closes or a stop is requested.
void comm_thread(std::stop_token running, std::shared_ptr<CommInner> inner, transport::StatsTx stats_tx) {
  // The transport's thread is the sender on this bounded queue, and this thread is the only
  // receiver.
  auto [tx, rx] = queue::channel<Bytes>(transport::kReceiveQueueCapacity);
  {
    std::lock_guard<std::mutex> lock(inner->mutex);
    inner->socket->run(std::move(tx), std::move(stats_tx));
  }
  for (;;) {
    auto received = rx.recv(running);
    // Closed: the transport's thread has ended. TimedOut: the engine is being destroyed.
    if (received.outcome != queue::RecvOutcome::Value) break;
    // The lock is held for the whole chunk, so an entry point never sees the exchange partway
    // through handling one.
    std::lock_guard<std::mutex> lock(inner->mutex);
    inner->bytes_received(*received.value);
  }
}

}  // namespace

// Delegates to the transport constructor, with a GATT transport on the two characteristic paths.
Comm::Comm(std::string rd_char_object_path, std::string wr_char_object_path, transport::StatsTx stats_tx)
    : Comm(std::make_unique<transport::GattTransport>(std::move(rd_char_object_path), std::move(wr_char_object_path)),
           std::move(stats_tx)) {}

Comm::Comm(std::unique_ptr<transport::Transport> socket, transport::StatsTx stats_tx)
    : inner(std::make_shared<CommInner>(std::move(socket))) {
  // The thread receives its own share of inner, alongside the stats sender that it hands to the
  // transport.
  handle = std::jthread(comm_thread, inner, std::move(stats_tx));
}

Comm::~Comm() {
  // The stop request wakes rx.recv, which ends the loop; joining then waits for the thread to
  // leave it.
  handle.request_stop();
  if (handle.joinable()) handle.join();
  // The last share: the transport stops and the active command's reply channel closes.
  inner.reset();
}

bool Comm::is_ready() const {
  std::lock_guard<std::mutex> lock(inner->mutex);
  return inner->trap_arrived;
}

std::optional<endpoint::TrapReason> Comm::get_trap_reason() const {
  std::lock_guard<std::mutex> lock(inner->mutex);
  if (!inner->trap_arrived) return std::nullopt;
  // Returns a copy taken under the lock, so a trap handled later does not change it.
  return inner->trap_reason;
}

// Called with the engine lock held.
void Comm::start(std::unique_ptr<cmd::Cmd> command) {
  // Only a frame returned by the exchange is written. The exchange decides whether the command is
  // taken and which request goes out.
  if (auto frame = inner->exchange.start(std::move(command))) inner->socket->write(*frame);
}

template <class Command, class... Args>
void Comm::launch(Args&&... args) {
  std::lock_guard<std::mutex> lock(inner->mutex);
  start(std::make_unique<Command>(std::forward<Args>(args)...));
}

namespace {

template <class T>
void refuse_bad_params(ReplyTx<T>& result) {
  // The caller is answered at once with a BadParamsError; no command is built and no frame is
  // written.
  result.send(errors::make_error<errors::BadParamsError>());
}

}  // namespace

void Comm::info(ReplyTx<endpoint::EndpointInfo> result) { launch<cmd_info::CmdInfo>(std::move(result)); }

void Comm::status(ReplyTx<endpoint::EndpointStatus> result) { launch<cmd_status::CmdStatus>(std::move(result)); }

void Comm::sleep(ReplyTx<bool> result, uint16_t sleep_time_sec) {
  launch<cmd_sleep::CmdSleep>(std::move(result), sleep_time_sec);
}

bool Comm::cfg(ReplyTx<endpoint::EndpointCfgResult> result, uint8_t key, bool set_get, Bytes data) {
  std::lock_guard<std::mutex> lock(inner->mutex);
  // Only writes of these three keys depend on the announced features; reads and other keys skip
  // this check.
  const bool feature_setting = key == packet::SETCFG_SET_MOTION_DETECT || key == packet::SETCFG_SET_ADXL362 ||
                               key == packet::SETCFG_SET_SAMPLE_SENSORS;
  // A write is refused only when both features are missing. For example, the feature word 0x0008
  // still allows the write of key 5. Returning false builds nothing, and result is destroyed
  // unused.
  if (set_get && feature_setting && !inner->motion_detection_support && !inner->sample_on_activity_support) {
    return false;
  }
  // A key outside the set, or a value that one message cannot carry, never reaches the endpoint.
  const auto param = cmd_cfg::checked_param(key, set_get, data);
  if (!param) {
    refuse_bad_params(result);
    return true;
  }
  start(std::make_unique<cmd_cfg::CmdCfg>(std::move(result), *param, std::move(data), set_get));
  return true;
}

void Comm::get_sample(ReplyTx<endpoint::Sample> result, uint8_t sensor, bool newest_oldest, bool compression) {
  std::lock_guard<std::mutex> lock(inner->mutex);
  // Streaming follows the latest trap. The compression choice reaches only the stream command;
  // CmdGet takes no such argument.
  if (inner->stream_support) {
    start(std::make_unique<cmd_sample::CmdGetStream>(std::move(result), sensor, newest_oldest, compression));
  } else {
    start(std::make_unique<cmd_sample::CmdGet>(std::move(result), sensor, newest_oldest));
  }
}

void Comm::delete_sample(ReplyTx<bool> result, uint8_t sensor, uint64_t timestamp) {
  launch<cmd_sample::CmdDel>(std::move(result), sensor, timestamp);
}

void Comm::delete_all_samples(ReplyTx<bool> result) { launch<cmd_sample::CmdDelAll>(std::move(result)); }

void Comm::dfu(ReplyTx<bool> result, Bytes data, Bytes sha256) {
  std::lock_guard<std::mutex> lock(inner->mutex);
  // Image and digest sizes are checked before any command exists. For example, a 10-byte image
  // with a 65510-byte digest is refused.
  if (!cmd_dfu::transfer_fits(data, sha256)) {
    refuse_bad_params(result);
    return;
  }
  start(std::make_unique<cmd_dfu::CmdDfu>(std::move(result), std::move(data), std::move(sha256)));
}

bool Comm::work_mode(ReplyTx<endpoint::WorkMode> result, bool set_get, uint16_t work_mode) {
  std::lock_guard<std::mutex> lock(inner->mutex);
  // Only a SET of mode 2 or 3 is checked, each against its own feature. GETs and the other modes
  // always pass.
  if (set_get && ((work_mode == cmd_workmode::MotionDetection && !inner->motion_detection_support) ||
                  (work_mode == cmd_workmode::SampleOnActivity && !inner->sample_on_activity_support))) {
    return false;
  }
  start(std::make_unique<cmd_workmode::CmdWorkMode>(std::move(result), set_get, work_mode));
  return true;
}

void Comm::chip_erase(ReplyTx<bool> result) { launch<cmd_ondemand::CmdChipErase>(std::move(result)); }

void Comm::reboot(ReplyTx<bool> result) { launch<cmd_ondemand::CmdReboot>(std::move(result)); }

void Comm::sample_now(ReplyTx<bool> result) { launch<cmd_ondemand::CmdSampleNow>(std::move(result)); }

void Comm::sleep_now(ReplyTx<bool> result, uint16_t sleep_time_sec) {
  launch<cmd_ondemand::CmdSleepNow>(std::move(result), sleep_time_sec);
}

void Comm::get_prod_lifecycle(ReplyTx<endpoint::ProdLifeCycle> result) {
  launch<cmd_ondemand::CmdGetProdLifeCycle>(std::move(result));
}

void Comm::set_prod_lifecycle(ReplyTx<bool> result, uint8_t stage) {
  launch<cmd_ondemand::CmdSetProdLifeCycle>(std::move(result), stage);
}

void Comm::get_log_event(ReplyTx<endpoint::EndpointLogEventResult> result) {
  launch<cmd_logevent::CmdLogEvent>(std::move(result));
}

}  // namespace tyvo::comm
