// Received bytes driving a command through the sequencing: the first byte picks the command,
// the next one the chunk size, the rest is what the endpoint sends. No reply, however short
// or out of order, may make a command read past its data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "libtyvo/src/cmd_cfg.h"
#include "libtyvo/src/cmd_dfu.h"
#include "libtyvo/src/cmd_info.h"
#include "libtyvo/src/cmd_logevent.h"
#include "libtyvo/src/cmd_ondemand.h"
#include "libtyvo/src/cmd_sample.h"
#include "libtyvo/src/cmd_status.h"
#include "libtyvo/src/cmd_workmode.h"
#include "libtyvo/src/exchange.h"

namespace {

using namespace tyvo;

// Makes a fresh reply channel for T, keeps its receiving end in `keep` for the whole input, and
// builds Command from the sending end followed by `args`. A command whose receiver is gone has
// nothing to send (see CallerGoneLeavesTheCommandWithNothingToSend), so keeping the receiver lets
// the replies be processed.
template <class Command, class T, class... Args>
std::unique_ptr<cmd::Cmd> make(std::optional<cmd::ReplyRx<T>>& keep, Args... args) {
  auto [tx, rx] = cmd::reply_channel<T>();
  keep.emplace(std::move(rx));
  return std::make_unique<Command>(std::move(tx), args...);
}

// One optional receiver per reply type. Commands with the same reply type share a slot: CmdGet and
// CmdGetStream use `sample`, and CmdDel and CmdDfu use `flag`. Since pick runs once per input,
// only one slot is ever filled.
struct Receivers {
  std::optional<cmd::ReplyRx<endpoint::EndpointInfo>> info;
  std::optional<cmd::ReplyRx<endpoint::EndpointStatus>> status;
  std::optional<cmd::ReplyRx<endpoint::Sample>> sample;
  std::optional<cmd::ReplyRx<bool>> flag;
  std::optional<cmd::ReplyRx<endpoint::EndpointLogEventResult>> log_event;
  std::optional<cmd::ReplyRx<endpoint::WorkMode>> work_mode;
  std::optional<cmd::ReplyRx<endpoint::EndpointCfgResult>> cfg;
  std::optional<cmd::ReplyRx<endpoint::ProdLifeCycle>> prod;
};

std::unique_ptr<cmd::Cmd> pick(uint8_t which, Receivers& r) {
  // The first byte modulo 10 picks the command: 19 gives 9, which falls to the default
  // (CmdGetProdLifeCycle), and 23 gives 3, which is CmdGetStream.
  switch (which % 10) {
    case 0: return make<cmd_info::CmdInfo>(r.info);
    case 1: return make<cmd_status::CmdStatus>(r.status);
    case 2: return make<cmd_sample::CmdGet>(r.sample, uint8_t{1}, true);
    case 3: return make<cmd_sample::CmdGetStream>(r.sample, uint8_t{4}, false, true);
    case 4: return make<cmd_sample::CmdDel>(r.flag, uint8_t{1}, uint64_t{5});
    case 5: return make<cmd_logevent::CmdLogEvent>(r.log_event);
    case 6: return make<cmd_workmode::CmdWorkMode>(r.work_mode, false, uint16_t{0});
    case 7: return make<cmd_cfg::CmdCfg>(r.cfg, packet::SETCFG_SET_CLOCK, bytes::Bytes{}, false);
    case 8: return make<cmd_dfu::CmdDfu>(r.flag, bytes::Bytes(1100, 1), bytes::Bytes{});
    default: return make<cmd_ondemand::CmdGetProdLifeCycle>(r.prod);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selector bytes must be present; an input shorter than two bytes does nothing.
  if (size < 2) return 0;
  Receivers receivers;
  exchange::Exchange exchange;
  exchange.start(pick(data[0], receivers));
  std::span<const uint8_t> rest(data + 2, size - 2);
  while (!rest.empty()) {
    // The chunk size is data[1] % 64 + 1, so it ranges from 1 to 64. For example, data[1] = 200
    // gives 8 + 1 = 9-byte chunks, and the min makes the last chunk shorter.
    const size_t n = std::min<size_t>(rest.size(), data[1] % 64 + 1);
    // The result of each call (a trap, frames to send) is ignored; the run only checks that
    // feeding every byte completes.
    exchange.bytes_received(rest.first(n));
    rest = rest.subspan(n);
  }
  return 0;
}
