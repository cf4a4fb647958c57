/*
 * Turns TOML text into configuration values in two bounded steps. ParseToml first refuses texts
 * over kMaxTomlBytes and texts whose nesting CheckTomlNesting counts past kMaxDepth; then the TOML
 * library parses, and Converter walks the parsed tree into Value tables. ReadTomlFile only gathers
 * a file's bytes under the same size bound and hands them to ParseToml, so both paths share one
 * set of checks and error texts.
 */
#include "agent/config/toml_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "agent/config/toml_document.h"
#include "agent/config/toml_nesting.h"
#include "libs/base/text.h"

namespace tyvo::config {
namespace {

// Deeper tables than this are refused rather than walked; real files nest three or four levels.
constexpr int kMaxDepth = 64;

class Converter {
 public:
  explicit Converter(std::string_view source) : source_(source) {}

  // Depth is 0 for the root table and one more for each table or array entered, so this refusal is
  // a second bound after CheckTomlNesting. Keys that differ only in letter case land on one entry,
  // and the later one in the table's order replaces the earlier.
  Result<Value> Convert(const toml::node& node, int depth) {
    if (depth > kMaxDepth) return Error(Format("%s: values nested deeper than %d levels", source_, kMaxDepth));
    if (const auto* table = node.as_table()) {
      Value::Table out;
      for (const auto& [key, item] : *table) {
        auto converted = Convert(item, depth + 1);
        if (!converted.ok()) return converted.error();
        out.insert_or_assign(LowerCase(key.str()), std::move(converted).value());
      }
      return Value(std::move(out));
    }
    if (const auto* array = node.as_array()) {
      Value::Array out;
      out.reserve(array->size());
      for (const auto& item : *array) {
        auto converted = Convert(item, depth + 1);
        if (!converted.ok()) return converted.error();
        out.push_back(std::move(converted).value());
      }
      return Value(std::move(out));
    }
    if (const auto* text = node.as_string()) return Value(text->get());
    if (const auto* integer = node.as_integer()) return Value(integer->get());
    if (const auto* number = node.as_floating_point()) return Value(number->get());
    if (const auto* flag = node.as_boolean()) return Value(flag->get());
    // Dates and times are kept as their TOML text.
    std::ostringstream text;
    // visit passes the node's typed value to the stream, which writes it in TOML form, as the
    // test's 2024-01-02T03:04:05Z shows.
    node.visit([&text](const auto& value) { text << value; });
    return Value(text.str());
  }

 private:
  std::string_view source_;
};

}  // namespace

Result<Value::Table> ParseToml(std::string_view text, std::string_view source) {
  if (text.size() > kMaxTomlBytes) return Error(Format("%s: larger than %d bytes", source, kMaxTomlBytes));
  // This must run before toml::parse, because the library's recursion could overflow the stack on
  // a deep header before Converter's depth check ever ran.
  if (Error error = CheckTomlNesting(text, source, kMaxDepth); !error.ok()) return error;
  toml::table document;
  try {
    document = toml::parse(text, source);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return Error(Format("%s:%d:%d: %s", source, where.line, where.column, error.description()));
  }
  auto converted = Converter(source).Convert(document, 0);
  if (!converted.ok()) return converted.error();
  // The root node is a table, so the converted Value holds Value::Table here.
  return std::get<Value::Table>(std::move(converted).value().data);
}

Result<Value::Table> ReadTomlFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(Format("open %s: %s", path, std::strerror(errno)));
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return Error(Format("read %s: %s", path, std::strerror(error)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The check runs after every append, so an endless source such as /dev/zero is stopped after
    // at most 1 MiB plus one 64 KiB buffer.
    if (content.size() > kMaxTomlBytes) {
      ::close(fd);
      return Error(Format("read %s: larger than %d bytes", path, kMaxTomlBytes));
    }
  }
  ::close(fd);
  return ParseToml(content, path);
}

}  // namespace tyvo::config
