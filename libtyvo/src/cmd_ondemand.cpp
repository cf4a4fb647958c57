/*
 * Builds the requests of the two life-cycle commands and turns the GET reply into a ProdLifeCycle.
 */
#include "libtyvo/src/cmd_ondemand.h"

namespace tyvo::cmd_ondemand {

using packet::attr;
using packet::Qomb;

Qomb CmdSetProdLifeCycle::request() const {
  auto request = Qomb::request(packet::QOMB_OPCODE_SET, attr(packet::CORV_ATTR_EP_PROD_LIFE_CYCLE));
  request.set_data(cmd::Bytes{stage});
  return request;
}

Qomb CmdGetProdLifeCycle::request() const {
  return Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_PROD_LIFE_CYCLE));
}

errors::Result<endpoint::ProdLifeCycle> CmdGetProdLifeCycle::result_from(const Qomb& reply) const {
  // An empty reply gives stage 0. The stage byte is read even from a failing reply, whose status
  // shows only in success.
  const uint8_t stage = reply.data.empty() ? 0 : reply.data[0];
  return endpoint::ProdLifeCycle{stage, cmd::status_ok(reply)};
}

}  // namespace tyvo::cmd_ondemand
