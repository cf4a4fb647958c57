#include "libs/clients/mqtt/publish_message.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "libs/base/base64.h"
#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::mqtt {

std::string EncodeQueueEntry(const PublishMessage& message) {
  nlohmann::ordered_json entry{{"data", Base64Encode(message.Data)}, {"topic", message.Topic}};
  if (message.NewFlowTag) entry["newFlowTag"] = true;
  entry["Persist"] = message.Persist;
  entry["NoBaseTopic"] = message.NoBaseTopic;
  // A topic that is not UTF-8 gets U+FFFD in place of failing.
  return json::Text(entry);
}

namespace {

// Objects and arrays inside one another, the entry's own object counting as the first.
constexpr int kMaxDepth = 64;

// Reads one entry in a single pass, without a document tree: the five keys of the entry's
// object are read into the message (the payload's base64 decoded straight from the record
// into Data), every other value is checked and skipped. It accepts what a strict JSON parser
// accepts (UTF-8 checked, a byte order mark at the start allowed), with the nesting bounded
// and walked without recursion. A key given twice counts with its last value.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  Result<PublishMessage> Read() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    SkipSpace();
    if (p_ == end_ || *p_ != '{') {
      // Valid JSON of another kind is told apart from bytes that are not JSON.
      if (!SkipValue(0) || !AtEnd()) return Failure();
      return Error("mqtt message: not a JSON object");
    }
    if (!ReadObject() || !AtEnd()) return Failure();
    for (int field = 0; field < kFields; ++field) {
      if (wrong_type_[field]) return Error(Format("mqtt message: wrong type for %q", kKeys[field]));
    }
    if (!data_is_base64_) return Error("mqtt message: data is not base64");
    return std::move(message_);
  }

 private:
  enum Field { kData, kTopic, kNewFlowTag, kPersist, kNoBaseTopic, kFields };
  static constexpr const char* kKeys[kFields] = {"data", "topic", "newFlowTag", "Persist", "NoBaseTopic"};

  Error Failure() const {
    if (too_deep_) return Error(Format("mqtt message: JSON nested deeper than %d levels", kMaxDepth));
    return Error("mqtt message: invalid JSON");
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }
  bool Take(char c) {
    SkipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // The entry's object, at p_ on "{".
  bool ReadObject() {
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    do {
      SkipSpace();
      if (p_ == end_ || *p_ != '"' || !ReadString(&key) || !Take(':')) return false;
      SkipSpace();
      if (p_ == end_) return false;
      int field = 0;
      while (field < kFields && key != kKeys[field]) ++field;
      if (!ReadMember(field)) return false;
    } while (Take(','));
    return Take('}');
  }

  // The value of one member of the entry's object, at p_ on its first byte.
  bool ReadMember(int field) {
    if (field == kFields) return SkipValue(1);
    wrong_type_[field] = false;
    if (*p_ == 'n' && Literal("null")) {
      // null leaves the field at its zero value.
      switch (field) {
        case kData:
          message_.Data.clear();
          data_is_base64_ = true;
          break;
        case kTopic: message_.Topic.clear(); break;
        default: Flag(field) = false;
      }
      return true;
    }
    if (field == kData && *p_ == '"') return ReadData();
    if (field == kTopic && *p_ == '"') return ReadString(&message_.Topic);
    if (field >= kNewFlowTag && (*p_ == 't' || *p_ == 'f')) {
      Flag(field) = *p_ == 't';
      if (Literal("true") || Literal("false")) return true;
    }
    wrong_type_[field] = true;
    return SkipValue(1);
  }

  bool& Flag(int field) {
    return field == kNewFlowTag ? message_.NewFlowTag : field == kPersist ? message_.Persist : message_.NoBaseTopic;
  }

  // The payload, at p_ on its opening quote. Base64 needs no escapes: the text up to the next
  // quote is decoded where it lies, and only a string with escapes or bytes outside the
  // alphabet goes through the general string reader.
  bool ReadData() {
    const char* start = p_ + 1;
    const auto* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
    if (quote != nullptr && std::memchr(start, '\\', static_cast<std::size_t>(quote - start)) == nullptr &&
        Base64DecodeInto(std::string_view(start, static_cast<std::size_t>(quote - start)), message_.Data)) {
      data_is_base64_ = true;
      p_ = quote + 1;
      return true;
    }
    std::string text;
    if (!ReadString(&text)) return false;
    data_is_base64_ = Base64DecodeInto(text, message_.Data);
    return true;
  }

  // A string at p_ on its opening quote, unescaped into `out` when given.
  bool ReadString(std::string* out) {
    ++p_;
    if (out) out->clear();
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
             *p_ != '"' && *p_ != '\\')
        ++p_;
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;  // a control character must be escaped
      if (c == '\\') {
        if (!ReadEscape(out)) return false;
        continue;
      }
      const char* sequence = p_;
      if (!SkipUtf8()) return false;
      if (out) out->append(sequence, static_cast<std::size_t>(p_ - sequence));
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes at p_.
  bool SkipUtf8() {
    const auto c = static_cast<unsigned char>(*p_);
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (end_ - p_ <= more) return false;
    for (int i = 1; i <= more; ++i) {
      const auto next = static_cast<unsigned char>(p_[i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
    }
    p_ += more + 1;
    return true;
  }

  bool ReadHex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // An escape at p_ on its backslash.
  bool ReadEscape(std::string* out) {
    if (++p_ == end_) return false;
    const char c = *p_++;
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/': plain = c; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': return ReadUnicodeEscape(out);
      default: return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  // \uXXXX after its "u", with the second half of a surrogate pair; written as UTF-8.
  bool ReadUnicodeEscape(std::string* out) {
    std::uint32_t code = 0;
    if (!ReadHex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (!out) return true;
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | code >> 6));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | code >> 12));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | code >> 18));
      out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return true;
  }

  // A number at p_; one whose value does not fit a double is refused, as by the parser
  // whose records these are.
  bool SkipNumber() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    const auto digits = [&] {
      const char* first = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - first;
    };
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digits() == 0) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (digits() == 0) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return false;
    }
    const std::string number(start, p_);
    return std::isfinite(std::strtod(number.c_str(), nullptr));
  }

  // Any value at p_, inside `depth` containers; containers are walked with a stack of their
  // kinds, never by recursion.
  bool SkipValue(int depth) {
    bool in_object[kMaxDepth + 1] = {};
    const int base = depth;
    for (;;) {
      SkipSpace();
      if (p_ == end_) return false;
      // One value.
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kMaxDepth) {
            too_deep_ = true;
            return false;
          }
          const bool object = *p_ == '{';
          ++p_;
          in_object[++depth] = object;
          SkipSpace();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            --depth;
            break;
          }
          if (object && !ObjectKey()) return false;
          continue;  // to the first value inside
        }
        case '"':
          if (!ReadString(nullptr)) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default:
          if (!SkipNumber()) return false;
      }
      // After a value: the next one in its container, or the container's end.
      for (;;) {
        if (depth == base) return true;
        SkipSpace();
        if (p_ == end_) return false;
        const bool object = in_object[depth];
        if (*p_ == ',') {
          ++p_;
          if (object && !ObjectKey()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return false;
        ++p_;
        --depth;
      }
    }
  }

  // A key and its colon inside a skipped object.
  bool ObjectKey() {
    SkipSpace();
    return p_ != end_ && *p_ == '"' && ReadString(nullptr) && Take(':');
  }

  const char* p_;
  const char* const end_;
  PublishMessage message_;
  bool wrong_type_[kFields] = {};
  bool data_is_base64_ = true;
  bool too_deep_ = false;
};

}  // namespace

Result<PublishMessage> DecodeQueueEntry(std::string_view text) { return EntryReader(text).Read(); }

namespace {

// Whether the topic holds a match of "/devices/.*/.*" ("." being any byte but a line feed),
// checked by hand: std::regex recurses per byte and a long topic would exhaust the stack.
bool IsLegacyTopic(std::string_view topic) {
  constexpr std::string_view kMarker = "/devices/";
  for (auto at = topic.find(kMarker); at != std::string_view::npos;) {
    auto i = at + kMarker.size();
    for (; i < topic.size() && topic[i] != '\n'; ++i) {
      if (topic[i] == '/') return true;
    }
    // No "/" before the line feed at i: no marker before it can match either.
    at = topic.find(kMarker, i);
  }
  return false;
}

}  // namespace

Result<std::string> MigrateOldFlowTopic(std::string_view topic) {
  const std::string text(topic);
  if (!IsLegacyTopic(text)) return Error(Format("unable to migrate legacy mqtt message: [%s]", text));
  // Pieces after every "/": "" "devices" "<id>" "<rest>..."; the first three go.
  std::size_t cut = 0;
  for (int piece = 0; piece < 3; ++piece) cut = text.find('/', cut) + 1;
  return text.substr(cut);
}

}  // namespace tyvo::mqtt
