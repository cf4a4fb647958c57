// org.freedesktop.DBus.Properties and ObjectManager calls on a remote service.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libtyvo/dbus/connection.h"
#include "libtyvo/dbus/result.h"
#include "libtyvo/dbus/value.h"

namespace tyvo::dbus {

// A remote object: who serves it and where.
struct ObjectRef {
  std::string service;
  std::string path;
};

using PropertyMap = std::map<std::string, Value>;

struct ManagedObject {
  std::string path;
  std::map<std::string, PropertyMap> interfaces;  // interface name -> its properties
};

// The property's value, variant unwrapped.
Result<Value> get_property(Connection& connection, const ObjectRef& object, const std::string& interface,
                           const std::string& name, milliseconds timeout);
// value is sent inside a variant.
Status set_property(Connection& connection, const ObjectRef& object, const std::string& interface,
                    const std::string& name, const Value& value, milliseconds timeout);
Result<PropertyMap> get_all_properties(Connection& connection, const ObjectRef& object, const std::string& interface,
                                       milliseconds timeout);
// Every object of the service's object manager at object.path, in the order listed.
Result<std::vector<ManagedObject>> get_managed_objects(Connection& connection, const ObjectRef& object,
                                                       milliseconds timeout);

// The objects of a GetManagedObjects reply.
Result<std::vector<ManagedObject>> managed_objects_from(const std::vector<Value>& reply);

// An a{sv} array as a map, variants unwrapped; entries of another shape are skipped.
PropertyMap to_property_map(const Value& dict);

}  // namespace tyvo::dbus
