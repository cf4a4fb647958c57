// Feeds arbitrary bytes to the configuration loader as a TOML file, then reads every key the
// document holds with each typed variable and decodes the endpoint list and a list of texts.
// Nothing may crash; bad documents must come back as errors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.h"
#include "agent/config/store.h"
#include "agent/config/testing/endpoint_records.h"
#include "agent/config/toml_reader.h"

namespace {

using namespace tyvo::config;

void ReadEveryKey(const Config& root, const Value::Table& table, const std::string& prefix) {
  for (const auto& [key, value] : table) {
    std::string full = prefix.empty() ? key : prefix + "." + key;
    BaseVar var = root.V(full);
    var.String().Get();
    var.Bool().Get();
    var.Duration().Get();
    var.Int().Get();
    var.Int64().GetE();
    std::vector<std::string> texts;
    (void)var.Unmarshal(texts);
    std::vector<test_records::Endpoint> endpoints;
    (void)var.Unmarshal(endpoints);
    if (auto* inner = value.If<Value::Table>()) ReadEveryKey(root, *inner, full);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = ParseToml(text, "fuzz.toml");
  if (!table.ok()) return 0;
  auto store = std::make_shared<Store>();
  store->SetFileValues(*table);
  Config root(store, "", UnmarshalDefault::kRegister);
  ReadEveryKey(root, *table, "");
  return 0;
}
