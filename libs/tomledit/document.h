// Document: a TOML configuration file opened for editing.
//
// The agent's configuration reader lower-cases every key, so a file rewritten from it would
// change the spelling of every key. This editor keeps the keys as the file writes them: `Set`
// matches an existing key without regard to ASCII case (a key spelled the same way wins) and
// replaces its value under the existing spelling; tables missing on a dotted key's path are
// created with the spelling given.
//
// Values are the configuration's values (texts, booleans, integers, floats, durations, lists
// and tables); a duration is written as its text ("10m0s"), a table holding a list of tables as
// an array of tables, an empty list as "[]".
//
// The text written is the one the agent's reader reads back to the same values: it uses only
// basic strings with escapes (the TOML library's own multi-line and literal forms can come out
// unreadable), and ToText refuses a text that does not read back.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::tomledit {

using config::Value;

class Document {
 public:
  Document();  // an empty document
  ~Document();
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Parses `text` as TOML; errors read "<source>:<line>:<column>: <what is wrong>".
  static Result<Document> Parse(std::string_view text, std::string_view source);
  static Result<Document> ReadFile(const std::string& path);

  // Sets the value at a dotted key ("clients.ota.url"). Fails when a part of the path names a
  // value that is not a table, or when the key has an empty part.
  Error Set(std::string_view dotted_key, const Value& value);

  // The value at a dotted key, matched like Set; table keys as written.
  std::optional<Value> Get(std::string_view dotted_key) const;

  // The document as TOML text, checked to read back to the same document.
  Result<std::string> ToText() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// Writes the document's text over `path` through a flushed temporary file with permission bits
// `mode`, renamed into place; nothing is written when the text does not read back.
Error WriteFile(const Document& document, const std::string& path, mode_t mode = 0600);

}  // namespace tyvo::tomledit
