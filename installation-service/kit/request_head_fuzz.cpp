// The strict head reader on arbitrary bytes: it never fails other than with an error, and a head it
// takes, written out again, reads back the same (the server hands that writing to cpp-httplib).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installation-service/kit/request_head.h"

namespace {

bool SameHead(const tyvo::kit::RequestHead& a, const tyvo::kit::RequestHead& b) {
  if (a.method != b.method || a.target != b.target || a.version != b.version || a.fields.size() != b.fields.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value) return false;
  }
  return a.framing.kind == b.framing.kind && a.framing.length == b.framing.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tyvo::kit::BodyFraming;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tyvo::Result<tyvo::kit::RequestHead> head = tyvo::kit::ParseRequestHead(bytes);
  if (!head.ok()) return 0;
  const bool chunked =
      head->framing.kind == BodyFraming::Kind::kChunked || head->framing.kind == BodyFraming::Kind::kUnknownCoding;
  if (chunked && head->version != "HTTP/1.1") std::abort();
  const std::string written = tyvo::kit::WriteRequestHead(*head);
  tyvo::Result<tyvo::kit::RequestHead> again = tyvo::kit::ParseRequestHead(written);
  if (!again.ok() || !SameHead(*head, *again) || written.size() > bytes.size()) std::abort();
  return 0;
}
