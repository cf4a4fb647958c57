/*
 * Runs the uploader's repeating pass. Each pass reads the head of the session queue and posts it
 * to the dispatcher. On success the package is removed; when the dispatcher refuses it, it moves
 * to the rejected queue. Metrics and the upload event are spawned into a task set instead of being
 * published on the loop, and Close stops the loop before joining those tasks. Start must succeed
 * before process runs, since process uses the queue and client pointers that Start sets.
 */
#include "agent/components/uploader/session_uploader.h"

#include "agent/pubsub/messages.h"
#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"
#include "libs/clients/service/service_request.h"

namespace tyvo::uploader {

Uploader::Uploader(NodeView node, UploaderOptions options)
    : node_(std::move(node)), options_(options), log_(logging::NewContextLogger("uploader")) {}

// The checks come before anything is bound. The queues and clients are set before the loop starts,
// because its first pass can run at once.
Error Uploader::Start(clients::Clients& services) {
  if (services.Storage() == nullptr) return Error("uploader: storage is not open");
  if (services.IotDispatcher() == nullptr) return Error("uploader: no dispatcher client");
  queue_ = services.Storage()->GetQueue(kSessionQueue);
  rejected_ = services.Storage()->GetQueue(kRejectedQueue);
  dispatcher_ = services.IotDispatcher();
  bus_ = services.Pubsub();
  // An error from a pass is only logged, so the loop keeps running and tries the same head again
  // on the next tick.
  loop_.Start(options_.interval, [this] {
    if (Error err = process(); !err.ok()) log_.Error("%s", err);
  });
  return Error();
}

Error Uploader::Close() {
  // The loop is stopped first, so no pass can spawn new publishing tasks while JoinAll waits.
  loop_.Stop();
  publishing_.JoinAll();
  return Error();
}

bool Uploader::IsRefusal(const Error& err) {
  switch (service::StatusCodeOf(err)) {
    case 400:  // malformed
    case 413:  // too large
    case 415:  // not a package
    case 422:  // unreadable content
      return true;
    default: return false;
  }
}

// The metrics of one task reach the bus in the order given.
void Uploader::PublishMetrics(std::vector<pubsub::MetricFields> metrics) {
  // The task holds its own copy of the bus pointer and owns the metrics, so it reads none of the
  // uploader's fields.
  publishing_.Spawn([bus = bus_, metrics = std::move(metrics)]() mutable {
    for (pubsub::MetricFields& fields : metrics) {
      bus->Publish(pubsub::TopicMetrics, std::make_shared<const pubsub::MetricMessage>(std::move(fields)));
    }
  });
}

void Uploader::PublishEvent(std::shared_ptr<const pubsub::Message> event) {
  publishing_.Spawn([bus = bus_, event = std::move(event)] { bus->Publish(pubsub::TopicNodeEvents, event); });
}

Error Uploader::process() {
  Result<std::optional<std::string>> head = queue_->GetFirst();
  if (!head.ok()) return head.error();
  // An empty queue is not an error: the pass returns with no request, metric or event.
  if (!head->has_value()) return Error();
  const std::string& package = **head;

  log_.Info("trying to upload a session...");
  // The attempt metric goes out before the request, so failed attempts are counted too.
  PublishMetrics({{"uploader", "upload_attempts", "gauge", "cntr", std::string("+1"), {}}});

  const auto started = std::chrono::steady_clock::now();
  Result<std::string> uploaded = dispatcher_->UploadAndPublishSample(node_.id(), node_.sampling_interval(), package);
  // Elapsed time covers only the dispatcher call. It feeds the log, the upload_time metric in
  // milliseconds, and the event's DurationSec truncated to whole seconds.
  const auto elapsed = std::chrono::steady_clock::now() - started;

  Error result;
  if (uploaded.ok()) {
    log_.Info("upload samples to the cloud successfully! [time=%v seconds]",
              std::chrono::duration<double>(elapsed).count());
    PublishMetrics({{"uploader", "uploads", "gauge", "cntr", std::string("+1"), {}},
                    {"uploader", "sent_bytes", "gauge", "bytes", Format("+%d", package.size()), {}},
                    {"uploader",
                     "upload_time",
                     "timer",
                     "ms",
                     static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                     {}}});
    // The package leaves the queue only after acceptance. If removal then fails, that error
    // becomes the result, and the event reports failure even though the upload went through.
    result = queue_->RemoveFirst();
  } else {
    result = uploaded.error();
    // Any other failure, such as a 500, leaves the package at the head for the next pass.
    if (IsRefusal(result)) {
      // Kept, not dropped: stored in the other queue before it leaves this one.
      log_.Error("dispatcher refused a session package of %d bytes (%s), moved to %s", package.size(), result,
                 kRejectedQueue);
      // If the enqueue fails, the package stays at the head and is sent again on a later pass.
      if (Error moved = rejected_->Enqueue(package); moved.ok()) {
        if (Error removed = queue_->RemoveFirst(); !removed.ok()) log_.Error("%s", removed);
      } else {
        log_.Error("%s", moved);
      }
    }
  }

  auto event = std::make_shared<pubsub::NodeUploadedSamplesEventData>();
  event->EventType = "nodeSamplesUploadEvent";
  event->DurationSec = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // A refusal still reports failure and returns the upload's error, even when the package was
  // moved aside.
  event->Success = result.ok();
  event->SizeBytes = static_cast<std::int64_t>(package.size());
  PublishEvent(std::move(event));
  return result;
}

}  // namespace tyvo::uploader
