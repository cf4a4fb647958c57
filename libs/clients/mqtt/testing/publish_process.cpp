// A client in a process of its own for the tests: connects to the broker with the node key of
// a folder, waits for a file to appear, queues one persistent message ("kept" on
// events/samples) and runs until it is killed.
//   mqtt_publish_helper <broker url> <key folder> <queue folder> <go file>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "libs/clients/mqtt/client.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/leveldb_storage.h"

int main(int argc, char** argv) {
  using namespace tyvo;
  using namespace std::chrono_literals;
  if (argc != 5) return 2;
  auto secret = secrets::NewSecreter(argv[2]);
  auto storage = storage::NewLevelDbStorage(argv[3]);
  if (!secret.ok() || !storage.ok()) return 1;
  auto options = std::make_shared<mqtt::GoogleClientOptions>();
  options->DeviceID = "node-1";
  options->RegistryID = "registry";
  options->ProjectID = "project";
  options->ProjectLocation = "europe-west1";
  options->BrokerURL = argv[1];
  options->QueueStorage = (*storage)->GetQueue("mqttPublishEventsQueue");
  options->JWTSigner = (*secret)->GetJWTSigner();
  options->PublishInterval = 20ms;
  options->PublishIntervalFloor = 1ms;
  mqtt::ClientTimings timings;
  timings.backoff_min = 50ms;
  auto client = mqtt::NewMQTTClient(options, timings);
  if (!client.ok()) return 1;
  std::thread task([&] { (*client)->Connect(); });
  while (access(argv[4], F_OK) != 0) std::this_thread::sleep_for(5ms);
  if (!(*client)->Publish({.Data = "kept", .Topic = "events/samples", .Persist = true}).ok()) return 1;
  task.join();  // until killed
  return 0;
}
