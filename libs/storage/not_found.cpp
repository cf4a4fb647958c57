/*
 * Builds the not-found error that Get returns and recognises it by its kind, not by its text.
 */
#include "libs/base/text.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

Error NotFoundError(std::string_view node, std::string_view key) {
  return Error(Format("node %s: key %s not found", node, key), kNotFoundKind);
}

bool IsNotFound(const Error& error) { return error.Is(kNotFoundKind); }

}  // namespace tyvo::storage
