// The chunked body decoder on arbitrary bytes: it never holds more than its cap, and the bytes
// fed whole or one at a time give the same state and the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installation-service/kit/chunked_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tyvo::kit::ChunkedBody;
  if (size == 0) return 0;
  const std::size_t cap = data[0] * 4u;  // small caps, so that the fuzzer reaches them
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  ChunkedBody whole(cap);
  std::string whole_body;
  const ChunkedBody::State whole_state = whole.Feed(bytes, whole_body);
  ChunkedBody piecewise(cap);
  std::string piecewise_body;
  ChunkedBody::State piecewise_state = ChunkedBody::State::kMore;
  for (std::size_t i = 0; i < bytes.size(); ++i) piecewise_state = piecewise.Feed(bytes.substr(i, 1), piecewise_body);
  if (whole_body.size() > cap || piecewise_state != whole_state || piecewise_body != whole_body) std::abort();
  return 0;
}
