// Builds the protocol engine of one connection on the endpoint's two GATT characteristics.
#ifndef TYVO_SRC_ENGINE_FACTORY_H_
#define TYVO_SRC_ENGINE_FACTORY_H_

#include <memory>
#include <string>

#include "comm.h"
#include "transport.h"

namespace tyvo::engine_factory {

std::unique_ptr<comm::Comm> make_engine(std::string rd_char_object_path, std::string wr_char_object_path,
                                        transport::StatsTx stats_tx);

}  // namespace tyvo::engine_factory

#endif  // TYVO_SRC_ENGINE_FACTORY_H_
