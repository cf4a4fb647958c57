// The component list of the agent, in registration and start order. Every component has its
// place; a component joins the list at its place when it is built.
#include "agent/application/application.h"
#include "agent/components/collector/node_inventory.h"
#include "agent/components/configurator/runner/runner.h"
#include "agent/components/configurator/sections/sections.h"
#include "agent/components/discovery/toml_discovery.h"
#include "agent/components/dns_check/dns_check.h"
#include "agent/components/metrics/metrics_logger.h"
#include "agent/components/metrics/metrics_pusher.h"
#include "agent/components/metrics/statsd_streamer.h"
#include "agent/components/metrics/tracker.h"
#include "agent/components/mqtt_manager/manager.h"
#include "agent/components/node/node.h"
#include "agent/components/node_state/node_state.h"
#include "agent/components/packer/packer.h"
#include "agent/components/sample_uploader/sample_uploader.h"
#include "agent/components/scanner/scanner.h"
#include "agent/components/status/expvar_handler.h"
#include "agent/components/updater/updater.h"
#include "agent/components/uploader/session_uploader.h"

namespace tyvo::application {

void Application::RegisterComponents() {
  if (!Root().V("discovery.endpoints").Exists()) {
    logger_.Warning("toml configuration doesn't include discover.endpoints definition");
  }
  // The one discovery: component 1, and the address source of the node and the state reporter.
  auto discovery = std::make_shared<discovery::TomlDiscovery>();

  MustRegister(discovery);  // 1 "toml discovery"
  auto node = node::NewNode(discovery, node_id_);
  MustRegister(node);  // 2 node, known by the node id
  MustRegister(std::make_shared<uploader::Uploader>(uploader::NodeView{
      [node] { return node->ID(); }, [node] { return node->SamplingInterval(); }}));  // 3 "sample uploader"
  MustRegister(std::make_shared<packer::Packer>(packer::NodeView{
      [node] { return node->ID(); }, [node] { return node->Version(); }, [node] { return node->OsVersion(); },
      [node] { return node->Devices(); }}));  // 4 "sample packer"
  MustRegister(std::make_shared<sample_uploader::SampleUploader>(sample_uploader::NodeView{
      [node] { return node->ID(); }, [node] { return node->Version(); }, [node] { return node->OsVersion(); },
      [node] { return node->SamplingInterval(); }}));                                    // 5 "single sample uploader"
  MustRegister(std::make_shared<collector::Collector>(collector::NodeInventory(node)));  // 6 "collector"
  MustRegister(std::make_shared<configurator::ConfiguratorRunner>(
      [node] { return node->ID(); }, configurator::DocumentSections(),
      configurator::CloudSection()));  // 7 "configuration_runner", a killer
  MustRegister(std::make_shared<node_state::NodeState>(
      discovery, Version(),
      node_state::NodeView{[node] { return node->ID(); }, [node] { return node->LaunchTime(); }}));  // 8 "node_state"
  MayRegister(std::make_shared<status::ExpvarHandler>([node] { return node->String(); }));  // 9 "expvar handler"
  MayRegister(std::make_shared<metrics::MetricsPusher>());                                  // 10 "metrics pusher"
  MayRegister(std::make_shared<metrics::MetricsLogger>());                                  // 11 "metrics logger"
  MayRegister(std::make_shared<metrics::StatsdStreamer>());                                 // 12 "statsd streamer"
  MayRegister(std::make_shared<updater::Updater>(
      updater::NodeView{[node] { return node->ID(); }, [node] { return node->Version(); },
                        [node] { return node->Devices(); }}));  // 13 "updater"
  MayRegister(std::make_shared<metrics::Tracker>(
      metrics::NodeIdentity{[node] { return node->ID(); }, [node] { return node->Version(); }}));  // 14 "tracker"
  MustRegister(std::make_shared<mqtt_manager::Manager>([node] { return node->ID(); }));            // 15 "mqttManager"
  scanner::ScannerOptions scanner;
  if (options_.scanner_upload_schedule) scanner.upload_schedule = options_.scanner_upload_schedule;
  MayRegister(std::make_shared<scanner::Scanner>(std::move(scanner)));  // 16 "LE scanner"
  MayRegister(std::make_shared<dns_check::DnsCheck>());                 // 17 "DNS check"

  if (options_.register_more) options_.register_more(*this);
}

}  // namespace tyvo::application
