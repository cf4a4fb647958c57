// tyvo-node-testbed: the agent with test components added after its own (configured_component.h)
// and test schedules in place of fixed ones, for the tests that run the agent as a process.
#include "agent/application/application.h"
#include "agent/application/testing/configured_component.h"
#include "agent/config/build_settings.h"

int main(int argc, char** argv) {
  using namespace tyvo;
  application::ApplicationOptions options;
  options.register_more = application::testing::RegisterConfiguredComponents;
  auto app = application::Application::New(config::build::kVersion, argc, argv, std::move(options));
  application::testing::SetTestSchedules(*app);
  app->RegisterComponents();
  app->StartAndWaitForDeath();
  application::EndProcess(0);
}
