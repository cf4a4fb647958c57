// Decoding a chunked request body as its bytes arrive, never past a cap: a declared chunk size,
// or the chunks' sizes so far, larger than the cap is refused as soon as its digits show it, and a
// size line is refused past a short bound, so neither a huge size nor an endless line is waited on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tyvo::kit {

class ChunkedBody {
 public:
  enum class State { kMore, kDone, kTooLong, kInvalid };

  explicit ChunkedBody(std::size_t cap) : cap_(cap) {}

  // Decodes `bytes`, appending the chunks' data to `body`. Once the last chunk's size line is in
  // the body is done and what follows (trailers) is not looked at; once done or refused, further
  // bytes change nothing.
  State Feed(std::string_view bytes, std::string& body);

 private:
  enum class Stage { kSize, kExtension, kData, kDataEnd };
  State Refuse(State state) { return state_ = state; }

  const std::size_t cap_;
  State state_ = State::kMore;
  Stage stage_ = Stage::kSize;
  std::size_t size_ = 0;  // the size being read, then what is left of the chunk's data
  std::size_t line_ = 0;  // bytes of the size line so far
  bool digits_ = false;   // whether the size line has a digit
  bool cr_ = false;       // whether the carriage return after a chunk's data came
};

}  // namespace tyvo::kit
