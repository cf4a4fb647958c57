/*
 * Moves data between Value trees and libdbus messages, and owns one reference to a DBusMessage.
 * For sending, method_call and signal check names before creating the message. append then checks
 * each value with the single-type test and is_valid before append_value writes it, opening a
 * sub-iterator for each container level. For receiving, args walks the message with read_all and
 * read_value, building a Value per type code. A moved-from message or one that failed to build
 * holds null, and append, args, is_signal and is_error treat null as empty or false.
 */
#include "libtyvo/dbus/message.h"

#include <dbus/dbus.h>
#include <fcntl.h>

#include <utility>

namespace tyvo::dbus {
namespace {

// libdbus getters return null when a header field is absent, such as the error name of a method
// call.
std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

// Declared ahead because append_container and append_value call each other.
bool append_value(DBusMessageIter* iter, const Value& value);

// libdbus ends the process when handed an invalid value, so every value is checked first:
// texts, paths and signatures, and containers whose elements do not fit their signature.
bool is_valid(const Value& value) {
  using Type = Value::Type;
  // Bases are checked with libdbus's validators; containers are checked recursively, item by item.
  switch (value.type()) {
    case Type::kString: return dbus_validate_utf8(value.as_string()->c_str(), nullptr);
    case Type::kObjectPath: return dbus_validate_path(value.as_string()->c_str(), nullptr);
    case Type::kSignature: return dbus_signature_validate(value.as_string()->c_str(), nullptr);
    // The array's own signature "a"+element must be one whole type, and every item's signature
    // must equal the element signature. For example, array("s", {int32(1)}) fails because "i" is
    // not "s".
    case Type::kArray:
      if (!dbus_signature_validate_single(value.signature().c_str(), nullptr)) return false;
      for (const Value& item : value.items()) {
        if (item.signature() != value.element_signature() || !is_valid(item)) return false;
      }
      return true;
    case Type::kStruct:
    case Type::kVariant:
      // A struct's own signature, or the type a variant carries, must be one whole type.
      if (!dbus_signature_validate_single(value.unwrap().signature().c_str(), nullptr)) return false;
      // Falls through so the fields or the carried value are then checked one by one.
      [[fallthrough]];
    case Type::kDictEntry:  // checked by its array's element signature
      for (const Value& item : value.items()) {
        if (!is_valid(item)) return false;
      }
      return true;
    // Numbers, booleans and descriptors have no text to validate here.
    default: return true;
  }
}

// For structs and dict entries libdbus is given a null signature. On a failed child the container
// is abandoned so the parent iterator is not left with an open container; close_container returns
// false when out of memory.
bool append_container(DBusMessageIter* iter, int type, const char* signature, const Value& value) {
  DBusMessageIter sub;
  if (!dbus_message_iter_open_container(iter, type, signature, &sub)) return false;
  for (const Value& item : value.items()) {
    if (!append_value(&sub, item)) {
      dbus_message_iter_abandon_container(iter, &sub);
      return false;
    }
  }
  return dbus_message_iter_close_container(iter, &sub);
}

// v is a local copy so its address can be passed. For texts, T is const char*, and libdbus gets a
// pointer to that pointer.
template <class T>
bool append_basic(DBusMessageIter* iter, int type, T v) {
  return dbus_message_iter_append_basic(iter, type, &v);
}

// Integers are stored widened to 64 bits and narrowed back here with static_cast to the D-Bus
// width.
bool append_value(DBusMessageIter* iter, const Value& value) {
  using Type = Value::Type;
  switch (value.type()) {
    case Type::kBoolean: return append_basic<dbus_bool_t>(iter, DBUS_TYPE_BOOLEAN, *value.as_bool() ? TRUE : FALSE);
    case Type::kByte: return append_basic(iter, DBUS_TYPE_BYTE, static_cast<uint8_t>(*value.as_uint()));
    case Type::kInt16: return append_basic(iter, DBUS_TYPE_INT16, static_cast<dbus_int16_t>(*value.as_int()));
    case Type::kUint16: return append_basic(iter, DBUS_TYPE_UINT16, static_cast<dbus_uint16_t>(*value.as_uint()));
    case Type::kInt32: return append_basic(iter, DBUS_TYPE_INT32, static_cast<dbus_int32_t>(*value.as_int()));
    case Type::kUint32: return append_basic(iter, DBUS_TYPE_UINT32, static_cast<dbus_uint32_t>(*value.as_uint()));
    case Type::kInt64: return append_basic(iter, DBUS_TYPE_INT64, static_cast<dbus_int64_t>(*value.as_int()));
    case Type::kUint64: return append_basic(iter, DBUS_TYPE_UINT64, static_cast<dbus_uint64_t>(*value.as_uint()));
    case Type::kDouble: return append_basic(iter, DBUS_TYPE_DOUBLE, *value.as_double());
    case Type::kString:
    case Type::kObjectPath:
    // The cast works because these Type values equal the D-Bus type code characters, the same ones
    // Value::signature emits.
    case Type::kSignature: return append_basic(iter, static_cast<int>(value.type()), value.as_string()->c_str());
    case Type::kUnixFd: return append_basic(iter, DBUS_TYPE_UNIX_FD, value.fd());  // libdbus sends a duplicate
    // The contained signature is the element type, for example "{sv}" for an a{sv} dict.
    case Type::kArray: return append_container(iter, DBUS_TYPE_ARRAY, value.element_signature().c_str(), value);
    case Type::kStruct: return append_container(iter, DBUS_TYPE_STRUCT, nullptr, value);
    case Type::kDictEntry: return append_container(iter, DBUS_TYPE_DICT_ENTRY, nullptr, value);
    // A variant's contained signature is the full signature of its one inner value.
    case Type::kVariant: return append_container(iter, DBUS_TYPE_VARIANT, value.unwrap().signature().c_str(), value);
  }
  // Reached only for a Type value outside every case listed.
  return false;
}

std::vector<Value> read_all(DBusMessageIter* iter);

std::string current_signature(DBusMessageIter* iter) {
  // dbus_message_iter_get_signature allocates its result, so it is copied and then freed.
  char* signature = dbus_message_iter_get_signature(iter);
  std::string text = or_empty(signature);
  dbus_free(signature);
  return text;
}

Value read_value(DBusMessageIter* iter) {
  DBusBasicValue basic{};
  int type = dbus_message_iter_get_arg_type(iter);
  // Only basic types can be read with get_basic; containers are left for the recursion below.
  if (dbus_type_is_basic(type)) {
    dbus_message_iter_get_basic(iter, &basic);
  }
  switch (type) {
    case DBUS_TYPE_BOOLEAN: return Value::boolean(basic.bool_val != 0);
    case DBUS_TYPE_BYTE: return Value::byte(basic.byt);
    case DBUS_TYPE_INT16: return Value::int16(basic.i16);
    case DBUS_TYPE_UINT16: return Value::uint16(basic.u16);
    case DBUS_TYPE_INT32: return Value::int32(basic.i32);
    case DBUS_TYPE_UINT32: return Value::uint32(basic.u32);
    case DBUS_TYPE_INT64: return Value::int64(basic.i64);
    case DBUS_TYPE_UINT64: return Value::uint64(basic.u64);
    case DBUS_TYPE_DOUBLE: return Value::float64(basic.dbl);
    case DBUS_TYPE_STRING: return Value::string(basic.str);
    case DBUS_TYPE_OBJECT_PATH: return Value::object_path(basic.str);
    case DBUS_TYPE_SIGNATURE: return Value::signature(basic.str);
    case DBUS_TYPE_UNIX_FD: return Value::unix_fd(basic.fd);  // libdbus hands us a duplicate
    default: break;
  }
  DBusMessageIter sub;
  dbus_message_iter_recurse(iter, &sub);
  switch (type) {
    case DBUS_TYPE_ARRAY: {
      // The signature at an array starts with 'a', so substr(1) keeps the element type: "a{sv}"
      // gives "{sv}". This lets an empty array keep its type.
      std::string element_signature = current_signature(iter).substr(1);
      return Value::array(std::move(element_signature), read_all(&sub));
    }
    case DBUS_TYPE_STRUCT: return Value::structure(read_all(&sub));
    case DBUS_TYPE_DICT_ENTRY: {
      std::vector<Value> pair = read_all(&sub);
      // at() throws std::out_of_range instead of reading past the end if the pair has fewer than
      // two values.
      return Value::dict_entry(std::move(pair.at(0)), std::move(pair.at(1)));
    }
    default:  // DBUS_TYPE_VARIANT: libdbus validated the message, so nothing else is left
      return Value::variant(read_value(&sub));
  }
}

// Reads siblings at the current level until DBUS_TYPE_INVALID, the end of that level.
std::vector<Value> read_all(DBusMessageIter* iter) {
  std::vector<Value> values;
  while (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID) {
    values.push_back(read_value(iter));
    dbus_message_iter_next(iter);
  }
  return values;
}

}  // namespace

Message::~Message() {
  if (raw_ != nullptr) dbus_message_unref(raw_);
}

// The source is left null, so only one of the two ever unrefs.
Message::Message(Message&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}

Message& Message::operator=(Message&& other) noexcept {
  // Guards self-move, which would otherwise unref the message it keeps.
  if (this != &other) {
    if (raw_ != nullptr) dbus_message_unref(raw_);
    raw_ = std::exchange(other.raw_, nullptr);
  }
  return *this;
}

// libdbus would print a warning and give no message for an invalid name.
bool valid_names(const std::string& path, const std::string& interface, const std::string& member) {
  return dbus_validate_path(path.c_str(), nullptr) && dbus_validate_interface(interface.c_str(), nullptr) &&
         dbus_validate_member(member.c_str(), nullptr);
}

Message Message::method_call(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& member) {
  // Only method calls carry a destination; an empty or malformed bus name gives a null message
  // (see the test's empty destination).
  if (!dbus_validate_bus_name(destination.c_str(), nullptr) || !valid_names(path, interface, member)) {
    return Message(nullptr);
  }
  // dbus_message_new_method_call returns null when out of memory, which also leaves a null
  // message.
  return Message(dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str()));
}

Message Message::signal(const std::string& path, const std::string& interface, const std::string& member) {
  if (!valid_names(path, interface, member)) return Message(nullptr);
  return Message(dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str()));
}

bool Message::is_valid_path(const std::string& text) { return dbus_validate_path(text.c_str(), nullptr); }

bool Message::append(const std::vector<Value>& values) {
  if (raw_ == nullptr) return false;
  DBusMessageIter iter;
  dbus_message_iter_init_append(raw_, &iter);
  for (const Value& value : values) {
    // A whole signature of one type also rules out dict entries outside arrays and empty structs.
    if (!dbus_signature_validate_single(value.signature().c_str(), nullptr) || !is_valid(value)) return false;
    if (!append_value(&iter, value)) return false;
  }
  return true;
}

std::vector<Value> Message::args() const {
  DBusMessageIter iter;
  // dbus_message_iter_init is false for a message with no arguments, which gives an empty vector.
  if (raw_ == nullptr || !dbus_message_iter_init(raw_, &iter)) return {};
  return read_all(&iter);
}

bool Message::is_signal(const std::string& interface, const std::string& member) const {
  return raw_ != nullptr && dbus_message_is_signal(raw_, interface.c_str(), member.c_str());
}

bool Message::is_error() const { return raw_ != nullptr && dbus_message_get_type(raw_) == DBUS_MESSAGE_TYPE_ERROR; }

std::string Message::path() const { return or_empty(dbus_message_get_path(raw_)); }
std::string Message::interface() const { return or_empty(dbus_message_get_interface(raw_)); }
std::string Message::member() const { return or_empty(dbus_message_get_member(raw_)); }
std::string Message::sender() const { return or_empty(dbus_message_get_sender(raw_)); }
std::string Message::error_name() const { return or_empty(dbus_message_get_error_name(raw_)); }

}  // namespace tyvo::dbus
