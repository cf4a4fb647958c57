/*
 * Builds the collector. InitConfiguration binds configuration variables with their defaults. Start
 * reads them to build the strategist and an EndpointPoller on the bus, then registers each
 * endpoint of each device; Close stops the poller. InitConfiguration must run before Start, since
 * Start reads the variables it sets.
 */
#include "agent/components/collector/collector.h"

#include "agent/config/shared_defaults.h"

namespace tyvo::collector {

Collector::Collector(Inventory inventory, CollectorOptions options)
    : inventory_(std::move(inventory)), options_(std::move(options)), log_(logging::NewContextLogger("collector")) {}

void Collector::InitConfiguration(const config::Config& root) {
  using std::chrono::seconds;
  s2s_interval_ = root.V("endpoint.sampling.interval").Default(config::defaults::kSamplingInterval).Int64();
  endpoint_sampling_time_ = root.V("endpoint.sampling.duration").Default(config::defaults::kSamplingDuration).Int();
  polling_interval_ =
      root.V("collector.polling_interval").Default(Duration(seconds(5))).Usage("endpoint polling interval").Duration();
  dfu_timeout_ = root.V("clients.ota.dfu_timeout")
                     .Default(Duration(seconds(300)))
                     .Usage("timeout for performing dfu over ble")
                     .Duration();
  strategy_name_ = root.V("collector.strategy_name").Default("random").Usage("strategy name for collector").String();
  collector_config_ = root.WithKeySuffix("collector");
}

Error Collector::Start(clients::Clients& services) {
  auto bus = services.Pubsub();
  // An unknown strategy name fails here, and Start returns before any poller exists.
  auto strategist = strategy::New(strategy_name_.Get(), inventory_.device_by_endpoint, bus, collector_config_,
                                  s2s_interval_.Get(), endpoint_sampling_time_.Get(), options_.strategy);
  if (!strategist.ok()) return strategist.error();

  // The subscriber count is read once, here, so a consumer that subscribes after Start does not
  // make the poller await acceptance.
  PollerSettings settings{polling_interval_, dfu_timeout_, bus->Subscribers(pubsub::TopicSamples) > 0,
                          options_.timings};
  if (!settings.await_acceptance) {
    log_.Warning("no sample consumer is configured: samples are deleted from the endpoints once published");
  }
  poller_ = std::make_unique<EndpointPoller>(settings, *strategist, bus);

  log_.Info("starting collection from node %s", inventory_.node_id());
  for (const auto& device : inventory_.devices()) {
    for (const auto& endpoint : device->Endpoints()) {
      poller_->Add(endpoint);
      log_.Info("successfully registered endpoint %s for collection", endpoint->String());
    }
  }
  return Error();
}

Error Collector::Close() {
  // poller_ is null when Start never got as far as creating it, for example after the strategist
  // failed.
  if (poller_) poller_->Close();
  return Error();
}

}  // namespace tyvo::collector
