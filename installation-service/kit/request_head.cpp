// The strict reading of a request head (see request_head.h).
#include "installation-service/kit/request_head.h"

#include <algorithm>
#include <limits>

namespace tyvo::kit {

namespace {

// Token bytes are ASCII letters, digits and the fifteen listed symbols; a byte past ASCII never
// matches any of them.
bool IsTokenByte(unsigned char byte) {
  if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(byte)) != std::string_view::npos;
}

// An empty text is not a token, so an empty method or field name is refused.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsTokenByte(c); });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs from the ends only, so "  a b\t" becomes "a b".
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A field value's bytes: visible ASCII, spaces, tabs and bytes past ASCII; no control byte.
bool IsValueByte(unsigned char byte) { return byte == '\t' || (byte >= 0x20 && byte != 0x7f); }

// Folds ASCII letters only and leaves bytes past ASCII untouched, so name comparison does not
// depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Error ParseRequestLine(std::string_view line, RequestHead& head) {
  // Splits at the first two spaces. "GET  / HTTP/1.1" has an empty target and is refused, and "GET
  // / HTTP/1.1 x" has the version "HTTP/1.1 x", which is refused below.
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return Error("the request line does not have three parts");
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method)) return Error("the request method is not a token");
  // Allows only bytes 0x21 through 0x7e; a signed char past ASCII is negative and fails the first
  // test.
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    return Error("the request target is empty or holds a byte that is not visible ASCII");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Error("the request's version is not HTTP/1.0 or HTTP/1.1");
  head.method = method;
  head.target = target;
  head.version = version;
  return Error();
}

Error ParseField(std::string_view line, RequestHead& head) {
  // A line that begins with whitespace continues the one before (obs-fold), or hides a field.
  if (IsBlank(line.front())) return Error("a header line begins with whitespace");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Error("a header line has no colon");
  const std::string_view name = line.substr(0, colon);
  // "Host :x" is refused rather than trimmed; an empty name, as in ":x", is left to the token
  // check.
  if (!name.empty() && IsBlank(name.back())) return Error("a header field name is followed by whitespace");
  if (!IsToken(name)) return Error("a header field name is not a token");
  // Only the value is trimmed, so "Host:  a b " keeps "a b".
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), [](char c) { return IsValueByte(c); })) {
    return Error("a header field value holds a control byte");
  }
  // Repeated names are all kept in order; ParseFraming compares repeated lengths itself.
  head.fields.push_back(HeaderField{std::string(name), std::string(value)});
  return Error();
}

// The body's framing from the Content-Length and Transfer-Encoding fields.
Error ParseFraming(RequestHead& head) {
  std::string_view length;  // its digits without leading zeros
  bool has_length = false;
  std::vector<std::string_view> codings;
  bool has_coding = false;
  for (const HeaderField& field : head.fields) {
    if (SameName(field.name, "Content-Length")) {
      std::string_view digits = field.value;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Error("a Content-Length is not a decimal number");
      }
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      // Equal repeats, even with different leading zeros, are allowed; only differing values are
      // refused.
      if (has_length && digits != length) return Error("two different Content-Length values");
      length = digits;
      has_length = true;
    } else if (SameName(field.name, "Transfer-Encoding")) {
      has_coding = true;
      std::string_view list = field.value;
      // Codings from every Transfer-Encoding field are collected in order and empty list items are
      // skipped, so "gzip, ,chunked" gives gzip then chunked.
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view coding = TrimBlanks(list.substr(0, comma));
        if (!coding.empty()) codings.push_back(coding);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    }
  }
  // A transfer coding is judged before any length, and its rules refuse every mix with a length.
  if (has_coding) {
    if (head.version == "HTTP/1.0") return Error("an HTTP/1.0 request has a Transfer-Encoding");
    if (has_length) return Error("a request has both a Transfer-Encoding and a Content-Length");
    if (codings.empty() || !SameName(codings.back(), "chunked")) {
      return Error("the last transfer coding of a request is not chunked");
    }
    // Refuses chunked appearing again before the last coding, as in "chunked, chunked".
    if (std::count_if(codings.begin(), codings.end(), [](std::string_view c) { return SameName(c, "chunked"); }) > 1) {
      return Error("a request is chunked more than once");
    }
    // Only a lone chunked is decoded; "gzip, chunked" becomes kUnknownCoding, which the body
    // reader refuses.
    head.framing.kind = codings.size() == 1 ? BodyFraming::Kind::kChunked : BodyFraming::Kind::kUnknownCoding;
    return Error();
  }
  if (has_length) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char digit : length) {
      const auto next = static_cast<std::uint64_t>(digit - '0');
      // Saturates instead of wrapping: value*10+next fits only when value is at most
      // (largest-next)/10, so twenty nines give the largest value, which then stays.
      value = value > (kLargest - next) / 10 ? kLargest : value * 10 + next;
    }
    head.framing = BodyFraming{BodyFraming::Kind::kLength, value};
  }
  return Error();
}

}  // namespace

// Equal lengths first, then byte by byte with letters folded, so "content-LENGTH" matches
// "Content-Length".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Each pass takes one line up to its LF, checks that a CR comes before the LF, and drops both. The
// first line is the request line, and an empty line after it ends the fields.
Result<RequestHead> ParseRequestHead(std::string_view head) {
  RequestHead parsed;
  bool request_line = true;
  for (;;) {
    const std::size_t end = head.find('\n');
    if (end == std::string_view::npos) return Error("the head does not end with an empty line");
    // end == 0 means the LF is the first byte, with no room for a CR.
    if (end == 0 || head[end - 1] != '\r') return Error("a line of the head ends without a carriage return");
    const std::string_view line = head.substr(0, end - 1);
    head.remove_prefix(end + 1);
    // A bare CR inside a line would let another reader split it differently.
    if (line.find('\r') != std::string_view::npos) return Error("a line of the head holds a carriage return");
    if (request_line) {
      if (Error error = ParseRequestLine(line, parsed); !error.ok()) return error;
      request_line = false;
      continue;
    }
    if (line.empty()) break;
    if (Error error = ParseField(line, parsed); !error.ok()) return error;
  }
  // The caller passes the head alone; any body byte here is refused.
  if (!head.empty()) return Error("bytes follow the empty line that ends the head");
  // Framing is judged only once all fields are read, because lengths and codings may appear in any
  // order.
  if (Error error = ParseFraming(parsed); !error.ok()) return error;
  return parsed;
}

// Values were stored trimmed and no space follows the colon, so each written line is at most as
// long as the line it came from.
std::string WriteRequestHead(const RequestHead& head) {
  std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const HeaderField& field : head.fields) text += field.name + ":" + field.value + "\r\n";
  return text + "\r\n";
}

}  // namespace tyvo::kit
