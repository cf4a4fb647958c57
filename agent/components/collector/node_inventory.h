// The collector's view of the node component.
#pragma once

#include <memory>

#include "agent/components/collector/collector.h"
#include "agent/components/node/node.h"

namespace tyvo::collector {

Inventory NodeInventory(std::shared_ptr<node::Node> node);

}  // namespace tyvo::collector
