// The sections of a remote configuration document, in the order the configurator runs them.
#pragma once

#include <memory>
#include <vector>

#include "agent/components/configurator/configurator.h"

namespace tyvo::configurator {

std::vector<std::unique_ptr<Configurator>>
DocumentSections();  // endpoints, strategy, samples upload, clients, scanner, DNS check
std::unique_ptr<Configurator> CloudSection();

}  // namespace tyvo::configurator
