/*
 * Tests the libdbus-based Connection and the property helpers against a peer service on a private
 * system bus, plus Value on its own. For each test, the fixture builds a Peer, which registers its
 * objects on its own loop, and then opens a system connection in SetUp. The tests cover a round
 * trip of every value kind, a descriptor in a reply, error replies, names and values refused
 * before sending, a timeout followed by a late answer, Properties and ObjectManager calls, and how
 * long next_message waits.
 */
#include "libtyvo/dbus/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "libtyvo/dbus/properties.h"
#include "testing/bluez_sim/bus_loop.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::dbus {
namespace {

using namespace std::chrono_literals;

// A namespace-scope initializer, so the call runs before any test body; the returned pointer
// itself is not read anywhere in the tests.
const auto* const connection_bus_environment = testing::install_private_system_bus();

constexpr const char* kPeer = "org.tyvo.TestPeer";
constexpr const char* kInterface = "org.tyvo.Test";

// A service on the bus, written with sdbus-c++: echoes variants, hands out a descriptor,
// fails, answers late, and has properties under an object manager.
class Peer {
 public:
  // All registration runs inside loop_.run. The root object at "/" carries the object manager, so
  // /peer/one is what GetManagedObjects on "/" lists.
  Peer() : loop_(kPeer) {
    loop_.run([this] {
      root_ = sdbus::createObject(loop_.connection(), "/");
      root_->addObjectManager();
      root_->finishRegistration();
      object_ = sdbus::createObject(loop_.connection(), "/peer/one");
      // Signature v to v. copyTo copies the call's arguments into the reply, so the variant comes
      // back exactly as sent; the round-trip test depends on this.
      object_->registerMethod(kInterface, "Echo", "v", "v", [](sdbus::MethodCall call) {
        auto reply = call.createReply();
        call.copyTo(reply, true);
        reply.send();
      });
      // Writes five bytes into one end of a socketpair and closes that end; the data stays queued
      // for the other end, which is returned with 185 for the test to read.
      object_->registerMethod("Pipe").onInterface(kInterface).implementedAs([] {
        int fds[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        [[maybe_unused]] ssize_t n = write(fds[0], "hello", 5);
        close(fds[0]);
        return std::tuple<sdbus::UnixFd, uint16_t>(sdbus::UnixFd(fds[1], sdbus::adopt_fd), 185);
      });
      // The thrown sdbus::Error goes back as an error reply carrying this name and message, which
      // ErrorReplyKeepsNameAndMessage compares.
      object_->registerMethod("Fail").onInterface(kInterface).implementedAs([]() -> void {
        throw sdbus::Error("org.tyvo.Error.Refused", "not today");
      });
      // The Result is moved into a shared_ptr so the posted callback can answer after this handler
      // returns. It answers 7 after 300 ms, longer than the 50 ms timeout the timeout test uses.
      object_->registerMethod("Late").onInterface(kInterface).implementedAs([this](sdbus::Result<int32_t>&& result) {
        auto reply = std::make_shared<sdbus::Result<int32_t>>(std::move(result));
        loop_.post([reply] { reply->returnResults(7); }, 300ms);
      });
      // Flag can be read and written and starts false in every test. Name has only a getter, so
      // Set on it fails (PropertiesGetSetAndGetAll).
      object_->registerProperty("Flag")
          .onInterface(kInterface)
          .withGetter([this] { return flag_; })
          .withSetter([this](const bool& value) { flag_ = value; });
      object_->registerProperty("Name").onInterface(kInterface).withGetter([] { return std::string("one"); });
      object_->finishRegistration();
    });
  }
  // Objects are released on the loop, the child before the root, while loop_ is still alive.
  ~Peer() {
    loop_.run([this] {
      object_.reset();
      root_.reset();
    });
  }

 private:
  testing::BusLoop loop_;
  std::unique_ptr<sdbus::IObject> root_;
  std::unique_ptr<sdbus::IObject> object_;
  bool flag_ = false;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // A fatal assertion here stops SetUp, and gtest then does not run the test body, so no test uses
  // a null connection_.
  void SetUp() override {
    auto opened = Connection::open_system();
    ASSERT_TRUE(opened) << opened.error().message;
    connection_ = std::make_unique<Connection>(std::move(*opened));
  }

  // Fixes destination, path and interface to the peer's object, with a default 1000 ms timeout.
  Result<std::vector<Value>> call(const std::string& member, const std::vector<Value>& args = {},
                                  milliseconds timeout = 1000ms) {
    return connection_->call(kPeer, "/peer/one", kInterface, member, args, timeout);
  }

  // Declared before connection_, so the peer is built first and destroyed after the connection.
  Peer peer_;
  std::unique_ptr<Connection> connection_;
};

// One struct holds every basic kind and every container kind. It is sent inside a variant because
// Echo takes v.
TEST_F(ConnectionTest, EveryKindOfArgumentSurvivesARoundTrip) {
  Value everything = Value::structure({
      Value::boolean(true),
      Value::byte(0xFE),
      Value::int16(-2),
      Value::uint16(65535),
      Value::int32(-70000),
      Value::uint32(4000000000u),
      Value::int64(-(int64_t{1} << 40)),
      Value::uint64(~uint64_t{0}),
      Value::float64(2.5),
      Value::string("text"),
      Value::object_path("/org/bluez/hci0"),
      Value::signature("a{sv}"),
      Value::bytes({1, 2, 3}),
      Value::array("s", {}),
      Value::dict("s", "v",
                  {{Value::string("Address"), Value::variant(Value::string("AA:BB:CC:DD:EE:FF"))},
                   {Value::string("Nested"), Value::variant(Value::variant(Value::uint16(5)))}}),
  });
  auto reply = call("Echo", {Value::variant(everything)});
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->size(), 1u);
  // The fields' signatures concatenated: b y n q i u x t d s o g, then bytes as "ay", the empty
  // string array as "as" and the dict as "a{sv}".
  EXPECT_EQ(reply->front().unwrap().signature(), "(bynqiuxtdsogayasa{sv})");
  // Equality compares type, storage and element signature recursively, so the doubly nested
  // variant and the empty array's "s" must both survive the trip.
  EXPECT_TRUE(reply->front().unwrap() == everything);
}

TEST_F(ConnectionTest, DescriptorInReplyIsOursToRead) {
  auto reply = call("Pipe");
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)[1].as_uint(), 185u);
  char buffer[16] = {};
  // buffer is zero-filled and larger than the five bytes, so STREQ finds a terminator.
  ASSERT_EQ(read((*reply)[0].fd(), buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "hello");
}

TEST_F(ConnectionTest, ErrorReplyKeepsNameAndMessage) {
  auto reply = call("Fail");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().name, "org.tyvo.Error.Refused");
  EXPECT_EQ(reply.error().message, "not today");
  // text() only adds the surrounding quotes to the message.
  EXPECT_EQ(reply.error().text(), "\"not today\"");

  // The peer has no object at /peer/none, so the reply is the standard UnknownObject error rather
  // than Refused.
  auto missing = connection_->call(kPeer, "/peer/none", kInterface, "Fail", {}, 1000ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().name, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(ConnectionTest, InvalidNamesAreRefusedBeforeSending) {
  // Each path breaks the object path rules: empty, no leading slash, a trailing slash, and
  // characters outside letters, digits and '_' such as ':' and the quote.
  for (const char* path : {"", "relative", "/trailing/", "/dev_AA:BB", "/x',sender='evil"}) {
    auto reply = connection_->call(kPeer, path, kInterface, "Fail", {}, 1000ms);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().name, "org.freedesktop.DBus.Error.InvalidArgs") << path;
  }
  EXPECT_FALSE(connection_->call(kPeer, "/peer/one", "no-dots", "Fail", {}, 1000ms));
  EXPECT_FALSE(connection_->call("", "/peer/one", kInterface, "Fail", {}, 1000ms));
  // A bad path, invalid UTF-8, an unterminated signature, an element that does not match "s", an
  // invalid element type, a dict entry outside an array, an empty struct, a bad path nested in a
  // variant's array, and descriptor -1.
  const std::vector<Value> refused = {
      Value::object_path("bad"),
      Value::string("\xff\xfe not UTF-8"),
      Value::signature("a{"),
      Value::array("s", {Value::int32(1)}),
      Value::array("zz", {}),
      Value::dict_entry(Value::string("k"), Value::int32(1)),
      Value::structure({}),
      Value::variant(Value::array("o", {Value::object_path("/ok"), Value::object_path("no")})),
      Value::unix_fd(-1),
  };
  for (const Value& value : refused) {
    // Each value is tried both inside a variant and bare, so the variant checks and the top-level
    // checks are each exercised.
    EXPECT_FALSE(connection_->call(kPeer, "/peer/one", kInterface, "Echo", {Value::variant(value)}, 1000ms))
        << value.signature();
    EXPECT_FALSE(connection_->call(kPeer, "/peer/one", kInterface, "Echo", {value}, 1000ms)) << value.signature();
  }
  // After all the refusals, the connection must still be usable.
  EXPECT_TRUE(connection_->is_connected());
}

TEST_F(ConnectionTest, LateReplyTimesOutWithLibdbusNoReplyTextAndIsDropped) {
  // The 50 ms timeout runs out well before the peer's 300 ms answer.
  auto reply = call("Late", {}, 50ms);  // answered after 300 ms
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().name, "org.freedesktop.DBus.Error.NoReply");
  const std::string expected =
      "\"Did not receive a reply. Possible causes include: the remote application did not send a reply, the "
      "message bus security policy blocked the reply, the reply timeout expired, or the network connection "
      "was broken.\"";
  EXPECT_EQ(expected.size(), 212u);
  EXPECT_EQ(reply.error().text(), expected);

  // The late answer arrives while the next call waits; it must not be taken for that call's reply.
  auto next = call("Late", {}, 1000ms);
  // The first call's late reply arrives during this call's wait, and this call must still end with
  // its own answer.
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->front().as_int(), 7);
}

TEST_F(ConnectionTest, PropertiesGetSetAndGetAll) {
  ObjectRef object{kPeer, "/peer/one"};
  auto flag = get_property(*connection_, object, kInterface, "Flag", 1000ms);
  ASSERT_TRUE(flag) << flag.error().message;
  EXPECT_EQ(flag->as_bool(), false);

  ASSERT_TRUE(set_property(*connection_, object, kInterface, "Flag", Value::boolean(true), 1000ms));
  EXPECT_EQ(get_property(*connection_, object, kInterface, "Flag", 1000ms)->as_bool(), true);

  auto all = get_all_properties(*connection_, object, kInterface, 1000ms);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->at("Flag").as_bool(), true);
  EXPECT_EQ(*all->at("Name").as_string(), "one");

  // An unknown property fails, and so does Set on the getter-only Name.
  auto missing = get_property(*connection_, object, kInterface, "Nothing", 1000ms);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(set_property(*connection_, object, kInterface, "Name", Value::string("two"), 1000ms));
}

TEST_F(ConnectionTest, ManagedObjectsListInterfacesAndProperties) {
  // Only /peer/one is listed; the root object holding the manager is not. Flag is false because
  // every test gets a fresh Peer.
  auto objects = get_managed_objects(*connection_, {kPeer, "/"}, 1000ms);
  ASSERT_TRUE(objects) << objects.error().message;
  ASSERT_EQ(objects->size(), 1u);
  EXPECT_EQ(objects->front().path, "/peer/one");
  const PropertyMap& properties = objects->front().interfaces.at(kInterface);
  EXPECT_EQ(properties.at("Flag").as_bool(), false);
  EXPECT_EQ(*properties.at("Name").as_string(), "one");
}

TEST_F(ConnectionTest, NextMessageWaitsAtMostItsTimeOut) {
  auto start = std::chrono::steady_clock::now();
  // The bus's NameAcquired signal for our own connection may be waiting; skip it.
  while (connection_->next_message(30ms)) {
  }
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 30ms);
  EXPECT_LT(waited, 500ms);
}

// Runs without the fixture, so no bus or peer is involved.
TEST(Value, SignaturesAndLookups) {
  Value dict = Value::dict("s", "v", {{Value::string("Connected"), Value::variant(Value::boolean(true))}});
  EXPECT_EQ(dict.signature(), "a{sv}");
  ASSERT_NE(dict.find("Connected"), nullptr);
  EXPECT_EQ(dict.find("Connected")->unwrap().as_bool(), true);
  EXPECT_EQ(dict.find("Powered"), nullptr);
  // find on a non-array gives null rather than searching.
  EXPECT_EQ(Value::string("x").find("x"), nullptr);

  EXPECT_EQ(Value::bytes({9, 8}).as_bytes(), (std::vector<uint8_t>{9, 8}));
  // Not bytes because the element signature is "q", not "y".
  EXPECT_FALSE(Value::array("q", {Value::uint16(1)}).as_bytes());
  EXPECT_FALSE(Value::string("1").as_uint());
  // uint32 is stored as uint64, so as_int finds nothing; the accessors choose by storage, not by
  // whether the number would fit.
  EXPECT_FALSE(Value::uint32(1).as_int());
  EXPECT_EQ(Value::structure({Value::int32(1), Value::variant(Value::string("s"))}).signature(), "(iv)");
}

}  // namespace
}  // namespace tyvo::dbus
