// An owned libdbus message with its arguments written from and read into Values.
#pragma once

#include <string>
#include <vector>

#include "libtyvo/dbus/value.h"

struct DBusMessage;

namespace tyvo::dbus {

class Message {
 public:
  // Takes over one reference of raw.
  explicit Message(DBusMessage* raw) : raw_(raw) {}
  ~Message();
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Both give an empty message (raw() null) when a name or the path is not valid D-Bus.
  static Message method_call(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& member);
  static Message signal(const std::string& path, const std::string& interface, const std::string& member);

  // Whether text is a valid object path; paths built from outside input are checked with it.
  static bool is_valid_path(const std::string& text);

  // Appends the values in order; false for an invalid value (a bad text, object path or
  // signature, elements that do not fit their array, an unusable descriptor) or no memory.
  // The message is then incomplete and is not to be sent.
  bool append(const std::vector<Value>& values);
  // Every argument in order.
  std::vector<Value> args() const;

  bool is_signal(const std::string& interface, const std::string& member) const;
  bool is_error() const;
  std::string path() const;
  std::string interface() const;
  std::string member() const;
  std::string sender() const;
  std::string error_name() const;

  DBusMessage* raw() const { return raw_; }

 private:
  DBusMessage* raw_;
};

}  // namespace tyvo::dbus
