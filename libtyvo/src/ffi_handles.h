// What the C interface's opaque handles hold.
#pragma once

#include <memory>

#include "libtyvo/src/adapter.h"
#include "libtyvo/src/endpoint.h"

struct Adapter {
  std::unique_ptr<tyvo::adapter::Adapter> object;
};

struct Endpoint {
  std::unique_ptr<tyvo::endpoint::Endpoint> object;
};
