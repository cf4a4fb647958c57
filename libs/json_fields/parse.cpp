#include "libs/json_fields/parse.h"

#include "libs/base/text.h"

namespace tyvo::json {

namespace {

// The library's document builder, stopped at the first object or array past the limit.
template <typename Json>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DepthLimitedBuilder(Json& result, std::size_t max_depth)
      : Builder(result, /*allow_exceptions_=*/true), max_depth_(max_depth) {}

  bool start_object(std::size_t elements) { return Enter() && Builder::start_object(elements); }
  bool start_array(std::size_t elements) { return Enter() && Builder::start_array(elements); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    if (depth_ == max_depth_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

template <typename Json>
Result<Json> Parse(std::string_view text, ParseOptions options) {
  // The library's reader takes a NUL byte for the end of the input, so "{}" followed by a NUL
  // and anything at all would read as "{}". A NUL is never part of a JSON text (not white
  // space, and raw in no string), so a text that must be one value and nothing else is refused
  // at its first NUL. Where only the first value counts, a NUL inside it still ends that value
  // short and fails as such.
  if (!options.first_value_only) {
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return Error(Format("parse error at byte %d: a NUL byte, which JSON text does not hold", nul + 1));
    }
  }
  Json value;
  DepthLimitedBuilder<Json> builder(value, options.max_depth);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                             /*strict=*/!options.first_value_only);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  if (builder.too_deep()) return Error(Format("JSON nested deeper than %d levels", options.max_depth));
  if (!parsed) return Error("invalid JSON");
  return value;
}

template Result<nlohmann::json> Parse(std::string_view text, ParseOptions options);
template Result<nlohmann::ordered_json> Parse(std::string_view text, ParseOptions options);

}  // namespace tyvo::json
