// tyvo-node: the node agent.
//
// It starts its components in order and runs until SIGINT or SIGTERM, or until a component asks
// for the end; then it closes everything and ends with status 0.
#include "agent/application/application.h"
#include "agent/config/build_settings.h"

int main(int argc, char** argv) {
  using namespace tyvo;
  auto app = application::Application::New(config::build::kVersion, argc, argv);
  app->RegisterComponents();
  app->StartAndWaitForDeath();
  application::EndProcess(0);
}
