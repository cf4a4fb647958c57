/*
 * Value is a tagged tree: a D-Bus type, a storage variant holding either a scalar, a text, a
 * shared descriptor or child Values, and an element signature used only by arrays. The factories
 * widen integers to 64 bits, so the accessors pick by storage kind, not by D-Bus width. Containers
 * keep their children in order, and a variant holds exactly one child. Copies of a descriptor
 * Value share one OwnedFd, which closes it once.
 */
#include "libtyvo/dbus/value.h"

#include <unistd.h>

namespace tyvo::dbus {

OwnedFd::~OwnedFd() {
  // Negative numbers own nothing, so unix_fd(-1) closes nothing.
  if (fd_ >= 0) {
    close(fd_);
  }
}

Value::Value(Type type, Storage storage, std::string element_signature)
    : type_(type), storage_(std::move(storage)), element_signature_(std::move(element_signature)) {}

Value Value::boolean(bool v) { return Value(Type::kBoolean, v); }
// Every unsigned width shares uint64 storage and every signed width shares int64; type_ alone
// remembers the width.
Value Value::byte(uint8_t v) { return Value(Type::kByte, uint64_t{v}); }
Value Value::int16(int16_t v) { return Value(Type::kInt16, int64_t{v}); }
Value Value::uint16(uint16_t v) { return Value(Type::kUint16, uint64_t{v}); }
Value Value::int32(int32_t v) { return Value(Type::kInt32, int64_t{v}); }
Value Value::uint32(uint32_t v) { return Value(Type::kUint32, uint64_t{v}); }
Value Value::int64(int64_t v) { return Value(Type::kInt64, v); }
Value Value::uint64(uint64_t v) { return Value(Type::kUint64, v); }
Value Value::float64(double v) { return Value(Type::kDouble, v); }
Value Value::string(std::string v) { return Value(Type::kString, std::move(v)); }
Value Value::object_path(std::string v) { return Value(Type::kObjectPath, std::move(v)); }
Value Value::signature(std::string v) { return Value(Type::kSignature, std::move(v)); }
// The Value takes ownership: the descriptor is closed when the last copy is gone.
Value Value::unix_fd(int fd) { return Value(Type::kUnixFd, std::make_shared<OwnedFd>(fd)); }

Value Value::array(std::string element_signature, std::vector<Value> elements) {
  return Value(Type::kArray, std::move(elements), std::move(element_signature));
}

Value Value::bytes(const std::vector<uint8_t>& data) {
  std::vector<Value> elements;
  elements.reserve(data.size());
  for (uint8_t b : data) {
    elements.push_back(byte(b));
  }
  return array("y", std::move(elements));
}

Value Value::dict_entry(Value key, Value value) {
  return Value(Type::kDictEntry, std::vector<Value>{std::move(key), std::move(value)});
}

// The element signature is built from the two parts: dict("s", "v", ...) gives "{sv}", whose
// signature is "a{sv}".
Value Value::dict(std::string key_signature, std::string value_signature, std::vector<KeyValue> entries) {
  std::vector<Value> elements;
  elements.reserve(entries.size());
  for (auto& [key, value] : entries) {
    elements.push_back(dict_entry(std::move(key), std::move(value)));
  }
  return array("{" + key_signature + value_signature + "}", std::move(elements));
}

Value Value::structure(std::vector<Value> fields) { return Value(Type::kStruct, std::move(fields)); }

Value Value::variant(Value inner) { return Value(Type::kVariant, std::vector<Value>{std::move(inner)}); }

// Structs and dict entries concatenate their children, so structure({int32, variant}) gives
// "(iv)". Every other kind is the one character its Type value stands for.
std::string Value::signature() const {
  switch (type_) {
    case Type::kArray: return "a" + element_signature_;
    case Type::kStruct:
    case Type::kDictEntry: {
      std::string inner;
      for (const Value& item : items()) {
        inner += item.signature();
      }
      return type_ == Type::kStruct ? "(" + inner + ")" : "{" + inner + "}";
    }
    default: return std::string(1, static_cast<char>(type_));
  }
}

std::optional<bool> Value::as_bool() const {
  if (type_ != Type::kBoolean) return std::nullopt;
  return std::get<bool>(storage_);
}

// Gives a value for every signed width, int16 through int64, and nothing for unsigned kinds.
std::optional<int64_t> Value::as_int() const {
  if (const auto* v = std::get_if<int64_t>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_uint() const {
  if (const auto* v = std::get_if<uint64_t>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  if (const auto* v = std::get_if<double>(&storage_)) return *v;
  return std::nullopt;
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&storage_); }

std::optional<std::vector<uint8_t>> Value::as_bytes() const {
  // Only arrays whose element signature is exactly "y" count as bytes.
  if (type_ != Type::kArray || element_signature_ != "y") return std::nullopt;
  std::vector<uint8_t> data;
  data.reserve(items().size());
  for (const Value& item : items()) {
    data.push_back(static_cast<uint8_t>(*item.as_uint()));
  }
  return data;
}

int Value::fd() const {
  const auto* fd = std::get_if<std::shared_ptr<OwnedFd>>(&storage_);
  return fd != nullptr ? (*fd)->get() : -1;
}

// Scalars get a shared empty vector, so callers can iterate over any Value.
const std::vector<Value>& Value::items() const {
  static const std::vector<Value> kNone;
  const auto* items = std::get_if<std::vector<Value>>(&storage_);
  return items != nullptr ? *items : kNone;
}

// Removes one level only: a variant inside a variant still gives a variant.
const Value& Value::unwrap() const { return type_ == Type::kVariant ? items().front() : *this; }

// Stops and returns null at the first element that is not a dict entry. The returned pointer
// points into this Value and lives only as long as it does.
const Value* Value::find(const std::string& key) const {
  if (type_ != Type::kArray) return nullptr;
  for (const Value& entry : items()) {
    if (entry.type() != Type::kDictEntry) return nullptr;
    const std::string* name = entry.items()[0].as_string();
    if (name != nullptr && *name == key) return &entry.items()[1];
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Children compare recursively. Descriptors compare by shared_ptr, so two Values with separate
  // OwnedFds are unequal even when the number is the same.
  return a.type_ == b.type_ && a.storage_ == b.storage_ && a.element_signature_ == b.element_signature_;
}

}  // namespace tyvo::dbus
