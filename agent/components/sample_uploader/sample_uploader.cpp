#include "agent/components/sample_uploader/sample_uploader.h"

#include "agent/components/sample_uploader/endpoint_sample.h"
#include "agent/pubsub/messages.h"

namespace tyvo::sample_uploader {

SampleUploader::SampleUploader(NodeView node, SampleUploaderOptions options)
    : node_(std::move(node)),
      options_(options),
      log_(logging::NewContextLogger("sample uploader")),
      work_(options.backlog) {}

void SampleUploader::InitConfiguration(const config::Config& root) {
  isActive_ = root.V("sample_uploader.toggle").Default(true).Bool().Get();
}

Error SampleUploader::Start(clients::Clients& services) {
  if (!isActive_) {
    log_.Info("sample uploader is NOT starting, disabled in configuration");
    return Error();
  }
  pubsub_ = services.Pubsub();
  receiver_ = std::thread([this] { incoming(); });
  for (int i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
  return pubsub_->Subscribe(pubsub::TopicSamples, sampleWrappersChannel_);
}

Error SampleUploader::Close() {
  std::lock_guard lock(closeMu_);  // the application's Close and the destructor's may meet
  stopping_ = true;
  sampleWrappersChannel_->Close();
  work_.Close();  // also frees a receiving task that waits for room
  if (receiver_.joinable()) receiver_.join();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  return Error();
}

void SampleUploader::incoming() {
  // Only hands over: the bus gives this queue 1 s to take each message.
  while (auto message = sampleWrappersChannel_->Receive()) {
    if (!*message || (*message)->Type() != pubsub::message_type::kSampleWrapper) continue;
    if (!work_.Send(std::static_pointer_cast<const acquisition::SampleWrapper>(*message))) return;
  }
}

void SampleUploader::work() {
  while (auto wrapper = work_.Receive()) {
    // Samples still waiting at shutdown are not accepted: they stay on their endpoints.
    if (stopping_) return;
    upload(**wrapper);
  }
}

void SampleUploader::upload(const acquisition::SampleWrapper& wrapper) {
  log_.WithField("MAC", wrapper.EndpointId).Info("new sample arrived");

  Result<std::string> encoded = Error("sample wrapper without a sample");
  if (wrapper.Sample) {
    SampleSource source{wrapper.Sample.get(), wrapper.EndpointId, 0, wrapper.EndpointInfo.get(),
                        wrapper.CollectionTime};
    if (wrapper.Endpoint) {
      source.endpoint_id = wrapper.Endpoint->ID();
      source.endpoint_num = wrapper.Endpoint->Num();
    }
    encoded = Serialize(source, {node_.id(), node_.version(), node_.os_version(), node_.sampling_interval()});
  }
  if (!encoded.ok()) {
    log_.Error("error serializing sample to protobuf: %s", encoded.error().message());
    // Sending it again could never succeed; it must not hold back its sensor for ever.
    wrapper.Accept();
    return;
  }
  log_.Info("successfully serialized sample to PB, size: %v", encoded->size());

  auto message = std::make_shared<pubsub::MqttPublishMessage>();
  message->Data = std::move(*encoded);
  message->Topic = kSamplesTopic;
  message->Persist = true;
  // The sample may leave its endpoint only once its record is durably queued.
  message->OnHandedOver = [receipt = wrapper.Receipt(), log = log_](const Error& error) {
    if (error.ok()) {
      receipt->Accept();
    } else {
      log.Error("sample was not queued for MQTT, it stays on the endpoint: %s", error.message());
    }
  };
  log_.Info("publishing sample to MQTT manager");
  if (Error error = pubsub_->Publish(pubsub::TopicMqttPublish, std::move(message)); !error.ok()) {
    log_.Info("FAILED publishing sample to MQTT manager with error: %s", error.message());
  }
}

}  // namespace tyvo::sample_uploader
