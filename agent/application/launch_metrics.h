// The metrics the agent publishes once it has started: its launch time and one more respawn.
#pragma once

#include "agent/pubsub/pubsub.h"

namespace tyvo::application {

// Publishes on the metrics topic, one after the other: "app"/"launch_time" (timestamp, s, now
// in Unix seconds), then "app"/"respawns" (gauge, event, "+1").
void PublishLaunchMetrics(pubsub::Pubsub& bus);

}  // namespace tyvo::application
