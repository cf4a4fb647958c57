// What the C interface's opaque handles hold.
#ifndef TYVO_SRC_FFI_HANDLES_H_
#define TYVO_SRC_FFI_HANDLES_H_

#include <memory>

#include "adapter.h"
#include "endpoint.h"

struct Adapter {
  std::unique_ptr<tyvo::adapter::Adapter> object;
};

struct Endpoint {
  std::unique_ptr<tyvo::endpoint::Endpoint> object;
};

#endif  // TYVO_SRC_FFI_HANDLES_H_
