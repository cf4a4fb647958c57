/*
 * Builds an Inventory whose three functions forward to the node, each capture keeping the node
 * alive.
 */
#include "agent/components/collector/node_inventory.h"

namespace tyvo::collector {

Inventory NodeInventory(std::shared_ptr<node::Node> node) {
  return {[node] { return node->ID(); }, [node] { return node->Devices(); },
          [node](const std::string& id) { return node->DeviceByEndpoint(id); }};
}

}  // namespace tyvo::collector
