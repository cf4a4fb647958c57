/*
 * Wraps a libmosquitto client whose network thread runs from construction to destruction. The
 * callbacks reach the object through the user pointer given to mosquitto_new. Connect and
 * disconnect keep open_ current. Each PUBACK raises acknowledged_ under mu_ and wakes Publish,
 * which blocks until the count grows past the value it saw before sending.
 */
#include "libs/clients/mqtt/testing/reference_client.h"

#include <mosquitto.h>

#include <stdexcept>

#include "libs/clients/mqtt/broker_url.h"

namespace tyvo::mqtt {

ReferenceClient::ReferenceClient(const ClientOptions& options) {
  mosquitto_lib_init();
  const auto address = ParseBrokerUrl(options.GetBrokerURL());
  if (!address.ok()) throw std::runtime_error(address.error().message());
  auto context = MakeSslContext(options.GetTlsConfig().value(), address->host);
  if (!context.ok()) throw std::runtime_error(context.error().message());
  context_ = *context;
  // `this` becomes the user pointer that each callback below casts back; true asks for a clean
  // session.
  mosq_ = mosquitto_new(options.GetClientID().c_str(), true, this);
  if (mosq_ == nullptr) throw std::runtime_error("libmosquitto made no client");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  // Zero keeps libmosquitto from adding its own defaults to the context set next, so the roots and
  // checks made by MakeSslContext apply as they are.
  mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
  mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, context_.get());
  const std::string user = options.GetUserName();
  const std::string password = options.GetPassword().value();
  // An empty user name or password is passed as null, so that field is left out of the CONNECT.
  mosquitto_username_pw_set(mosq_, user.empty() ? nullptr : user.c_str(),
                            password.empty() ? nullptr : password.c_str());
  mosquitto_connect_callback_set(
      mosq_, [](mosquitto*, void* self, int rc) { static_cast<ReferenceClient*>(self)->open_ = rc == 0; });
  mosquitto_disconnect_callback_set(
      mosq_, [](mosquitto*, void* self, int) { static_cast<ReferenceClient*>(self)->open_ = false; });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
    auto* client = static_cast<ReferenceClient*>(self);
    std::lock_guard lock(client->mu_);
    ++client->acknowledged_;
    client->cv_.notify_all();
  });
  if (mosquitto_connect(mosq_, address->host.c_str(), address->port, 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    // A constructor that throws never reaches the destructor, so the client is freed here.
    mosquitto_destroy(mosq_);
    throw std::runtime_error("the reference client cannot connect");
  }
}

ReferenceClient::~ReferenceClient() {
  // Disconnecting first lets the network thread leave its loop, because loop_stop without force
  // waits for that thread.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void ReferenceClient::Publish(const std::string& topic, const std::string& payload) {
  std::unique_lock lock(mu_);
  // The count is read before publishing, so a PUBACK that lands before the wait below still counts
  // as past `before`.
  const int before = acknowledged_;
  lock.unlock();
  if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false) !=
      MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the reference client cannot publish");
  }
  lock.lock();
  cv_.wait(lock, [&] { return acknowledged_ > before; });
}

}  // namespace tyvo::mqtt
