#include "agent/config/toml_nesting.h"

#include <cstddef>
#include <vector>

#include "libs/base/text.h"

namespace tyvo::config {
namespace {

class NestingScan {
 public:
  NestingScan(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  // False as soon as some value sits deeper than the limit.
  bool WithinLimit() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        SkipString(c);
        line_start_ = false;
        continue;
      }
      ++pos_;
      if (c == '#') {
        SkipComment();
      } else if (c == '\n') {
        if (open_.empty()) StartLine();
      } else if (c == '[' && open_.empty() && line_start_) {
        if (!Header()) return false;
      } else if (c == '[' || c == '{') {
        open_.push_back(Open{c, 0});
        key_ = c == '{';
        if (!Fits()) return false;
      } else if (c == ']' || c == '}') {
        if (!open_.empty()) open_.pop_back();
        key_ = false;
      } else if (c == ',') {
        key_ = !open_.empty() && open_.back().bracket == '{';
        if (key_) open_.back().key_dots = 0;
      } else if (c == '=') {
        key_ = false;
      } else if (c == '.' && key_) {
        ++(open_.empty() ? line_key_dots_ : open_.back().key_dots);
        if (!Fits()) return false;
      }
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') line_start_ = false;
    }
    return true;
  }

 private:
  struct Open {
    char bracket;
    long key_dots;  // dots of the key being read inside an inline table
  };

  void StartLine() {
    line_start_ = true;
    key_ = true;
    line_key_dots_ = 0;
  }

  // The depth of the value being read: table header parts, the line's key parts, and each
  // open array or inline table with its own key parts.
  bool Fits() const {
    long depth = header_depth_ + line_key_dots_ + static_cast<long>(open_.size());
    for (const Open& open : open_) depth += open.key_dots;
    return depth <= max_depth_;
  }

  // "[a.b.c]" or "[[a.b.c]]", the first "[" already read.
  bool Header() {
    header_depth_ = 1;
    line_key_dots_ = 0;
    while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        SkipString(c);
        continue;
      }
      ++pos_;
      if (c == '.' && ++header_depth_ > max_depth_) return false;
    }
    while (pos_ < text_.size() && text_[pos_] == ']') ++pos_;
    key_ = false;
    line_start_ = false;
    return true;
  }

  void SkipComment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  // A basic ("...", """...""") or literal ('...', '''...''') string starting at pos_.
  void SkipString(char quote) {
    const bool multi_line = text_.substr(pos_, 3) == std::string(3, quote);
    pos_ += multi_line ? 3 : 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\' && quote == '"') {
        pos_ += 2;
      } else if (c == quote && (!multi_line || text_.substr(pos_, 3) == std::string(3, quote))) {
        pos_ += multi_line ? 3 : 1;
        return;
      } else if (c == '\n' && !multi_line) {
        return;  // unterminated: the parser reports it
      } else {
        ++pos_;
      }
    }
  }

  std::string_view text_;
  const int max_depth_;
  std::size_t pos_ = 0;
  bool line_start_ = true;
  bool key_ = true;  // reading a key (dots separate its parts)
  long header_depth_ = 0;
  long line_key_dots_ = 0;
  std::vector<Open> open_;
};

}  // namespace

Error CheckTomlNesting(std::string_view text, std::string_view source, int max_depth) {
  if (NestingScan(text, max_depth).WithinLimit()) return Error();
  return Error(Format("%s: values nested deeper than %d levels", source, max_depth));
}

}  // namespace tyvo::config
