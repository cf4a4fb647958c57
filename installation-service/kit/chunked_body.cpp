// The chunked body decoder (see chunked_body.h).
#include "installation-service/kit/chunked_body.h"

#include <algorithm>

namespace tyvo::kit {

namespace {

// A size line: the hexadecimal size, then maybe extensions. Real ones are a few bytes long.
constexpr std::size_t kMaxSizeLine = 256;

// Gives the value of one hexadecimal digit in either case, or -1 for any other character; Feed
// uses that -1 to tell size digits from extension separators.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Data is copied in spans of up to what the chunk has left, and every other byte is taken singly.
// A size line or line end split across calls therefore resumes from the saved stage.
ChunkedBody::State ChunkedBody::Feed(std::string_view bytes, std::string& body) {
  while (state_ == State::kMore && !bytes.empty()) {
    if (stage_ == Stage::kData) {
      std::size_t n = std::min(size_, bytes.size());
      body.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      size_ -= n;
      if (size_ == 0) {
        stage_ = Stage::kDataEnd;
        cr_ = false;
      }
      continue;
    }
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (stage_ == Stage::kDataEnd) {
      // After the data, one optional '\r' and then '\n' are accepted. Anything else, a second '\r'
      // included, refuses the body.
      if (c == '\r' && !cr_) {
        cr_ = true;
      } else if (c == '\n') {
        stage_ = Stage::kSize;
        size_ = 0;
        line_ = 0;
        digits_ = false;
      } else {
        return Refuse(State::kInvalid);
      }
      continue;
    }
    // line_ counts every byte of the size line, extensions and the '\n' included, so a 257th byte
    // refuses it.
    if (++line_ > kMaxSizeLine) return Refuse(State::kInvalid);
    if (c == '\n') {
      if (!digits_) return Refuse(State::kInvalid);
      // A size of zero, written with at least one digit, ends the body, and the bytes after it are
      // not read.
      if (size_ == 0) return state_ = State::kDone;
      stage_ = Stage::kData;
      continue;
    }
    if (stage_ == Stage::kExtension) continue;
    if (int digit = HexDigit(c); digit >= 0) {
      digits_ = true;
      const std::size_t room = cap_ - body.size();
      // room is what the cap still allows, and testing room / 16 first keeps size_ * 16 from
      // overflowing. With cap 100 and 90 bytes in body, room is 10: "a" is accepted, while "b"
      // (11) is refused at once.
      if (size_ > room / 16 || size_ * 16 + static_cast<std::size_t>(digit) > room) return Refuse(State::kTooLong);
      size_ = size_ * 16 + static_cast<std::size_t>(digit);
    } else if (digits_ && (c == ';' || c == ' ' || c == '\t' || c == '\r')) {
      stage_ = Stage::kExtension;
    } else {
      return Refuse(State::kInvalid);
    }
  }
  return state_;
}

}  // namespace tyvo::kit
