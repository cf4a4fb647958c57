// One D-Bus value of any type, as read from or written into a message. Containers hold
// their elements; an array keeps its element signature so an empty one can be written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tyvo::dbus {

// A file descriptor received in or sent with a message; closed when the last copy goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

struct KeyValue;

class Value {
 public:
  // D-Bus type codes; containers use the codes of libdbus ('r' struct, 'e' dict entry).
  enum class Type : char {
    kBoolean = 'b',
    kByte = 'y',
    kInt16 = 'n',
    kUint16 = 'q',
    kInt32 = 'i',
    kUint32 = 'u',
    kInt64 = 'x',
    kUint64 = 't',
    kDouble = 'd',
    kString = 's',
    kObjectPath = 'o',
    kSignature = 'g',
    kUnixFd = 'h',
    kArray = 'a',
    kStruct = 'r',
    kDictEntry = 'e',
    kVariant = 'v',
  };

  static Value boolean(bool v);
  static Value byte(uint8_t v);
  static Value int16(int16_t v);
  static Value uint16(uint16_t v);
  static Value int32(int32_t v);
  static Value uint32(uint32_t v);
  static Value int64(int64_t v);
  static Value uint64(uint64_t v);
  static Value float64(double v);
  static Value string(std::string v);
  static Value object_path(std::string v);
  static Value signature(std::string v);
  // Takes ownership of fd.
  static Value unix_fd(int fd);
  static Value array(std::string element_signature, std::vector<Value> elements);
  static Value bytes(const std::vector<uint8_t>& data);
  static Value dict_entry(Value key, Value value);
  // An array of dict entries ("a{..}").
  static Value dict(std::string key_signature, std::string value_signature, std::vector<KeyValue> entries);
  static Value structure(std::vector<Value> fields);
  static Value variant(Value inner);

  Type type() const { return type_; }
  // The full D-Bus signature of this one value.
  std::string signature() const;
  // Arrays: the signature of one element.
  const std::string& element_signature() const { return element_signature_; }

  // Each accessor answers only for values of a fitting type; variants are not looked into.
  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_int() const;    // n, i, x
  std::optional<uint64_t> as_uint() const;  // y, q, u, t
  std::optional<double> as_double() const;
  const std::string* as_string() const;                  // s, o, g
  std::optional<std::vector<uint8_t>> as_bytes() const;  // ay
  int fd() const;                                        // h: the descriptor, still owned by the value; -1 otherwise
  // Elements of an array, fields of a struct or dict entry, the inner value of a variant.
  const std::vector<Value>& items() const;

  // The inner value of a variant, or this value itself.
  const Value& unwrap() const;
  // In an array of dict entries with string keys: the value under key, or null.
  const Value* find(const std::string& key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, std::shared_ptr<OwnedFd>,
                               std::vector<Value>>;

  Value(Type type, Storage storage, std::string element_signature = {});

  Type type_;
  Storage storage_;
  std::string element_signature_;
};

// One entry of a dict as `Value::dict` takes it.
struct KeyValue {
  Value key;
  Value value;
};

}  // namespace tyvo::dbus
