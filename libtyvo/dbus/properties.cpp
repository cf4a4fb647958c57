/*
 * Wraps the Properties Get, Set and GetAll methods and ObjectManager's GetManagedObjects as
 * Connection::call invocations. Errors from the call pass through unchanged. A reply of the wrong
 * shape becomes an InvalidSignature error, "Unexpected reply to" followed by the method's name.
 * Only once a reply's signature matches exactly is it unpacked. managed_objects_from also works on
 * argument lists already read, such as a message's args.
 */
#include "libtyvo/dbus/properties.h"

#include <utility>

namespace tyvo::dbus {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

Error bad_reply(const std::string& what) {
  return Error{"org.freedesktop.DBus.Error.InvalidSignature", "Unexpected reply to " + what};
}

// Exactly one argument, with exactly this signature; an extra argument fails too.
bool has_signature(const std::vector<Value>& args, const char* signature) {
  return args.size() == 1 && args[0].signature() == signature;
}

}  // namespace

// With insert_or_assign, a key listed twice keeps its last value.
PropertyMap to_property_map(const Value& dict) {
  PropertyMap map;
  for (const Value& entry : dict.items()) {
    const auto& pair = entry.items();
    if (entry.type() != Value::Type::kDictEntry || pair[0].as_string() == nullptr) continue;
    map.insert_or_assign(*pair[0].as_string(), pair[1].unwrap());
  }
  return map;
}

Result<Value> get_property(Connection& connection, const ObjectRef& object, const std::string& interface,
                           const std::string& name, milliseconds timeout) {
  auto reply = connection.call(object.service, object.path, kPropertiesInterface, "Get",
                               {Value::string(interface), Value::string(name)}, timeout);
  if (!reply) return reply.error();
  if (!has_signature(*reply, "v")) return bad_reply("Get");
  return reply->front().unwrap();
}

Status set_property(Connection& connection, const ObjectRef& object, const std::string& interface,
                    const std::string& name, const Value& value, milliseconds timeout) {
  auto reply = connection.call(object.service, object.path, kPropertiesInterface, "Set",
                               {Value::string(interface), Value::string(name), Value::variant(value)}, timeout);
  if (!reply) return reply.error();
  // Set's reply carries nothing to check, so any non-error reply counts as success.
  return Done{};
}

Result<PropertyMap> get_all_properties(Connection& connection, const ObjectRef& object, const std::string& interface,
                                       milliseconds timeout) {
  auto reply =
      connection.call(object.service, object.path, kPropertiesInterface, "GetAll", {Value::string(interface)}, timeout);
  if (!reply) return reply.error();
  if (!has_signature(*reply, "a{sv}")) return bad_reply("GetAll");
  return to_property_map(reply->front());
}

Result<std::vector<ManagedObject>> get_managed_objects(Connection& connection, const ObjectRef& object,
                                                       milliseconds timeout) {
  auto reply = connection.call(object.service, object.path, kObjectManagerInterface, "GetManagedObjects", {}, timeout);
  if (!reply) return reply.error();
  return managed_objects_from(*reply);
}

Result<std::vector<ManagedObject>> managed_objects_from(const std::vector<Value>& reply) {
  // With the signature matched exactly, every entry is an object path paired with an a{sa{sv}}, so
  // the indexing and dereferences below follow from it.
  if (!has_signature(reply, "a{oa{sa{sv}}}")) return bad_reply("GetManagedObjects");
  std::vector<ManagedObject> objects;
  for (const Value& entry : reply.front().items()) {
    ManagedObject managed{*entry.items()[0].as_string(), {}};
    for (const Value& interface : entry.items()[1].items()) {
      managed.interfaces.emplace(*interface.items()[0].as_string(), to_property_map(interface.items()[1]));
    }
    objects.push_back(std::move(managed));
  }
  return objects;
}

}  // namespace tyvo::dbus
