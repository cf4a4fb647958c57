// The installation API: the routes, the context middleware, and the handlers of the
// configuration, public key, version and commit.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "installation-service/kit/router.h"
#include "installation-service/utils/tools.h"
#include "libs/storage/storage.h"

namespace tyvo::installation {

inline constexpr char kTokenHeader[] = "X-Discovery-Token";

struct ApiOptions {
  std::string paths_prefix;
  std::string app_version;  // trimmed
  std::string token;        // what the token header must carry
  std::string key_folder;
  std::chrono::milliseconds tool_timeout{std::chrono::minutes(2)};
};

class Api {
 public:
  Api(std::shared_ptr<storage::Storage> store, ApiOptions options);
  ~Api();  // waits for the hotspot task
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The ping route and the guarded group with its five routes.
  void Register(kit::Engine& engine);

  // Waits for a hotspot task that is still running.
  void JoinBackgroundTasks();

 private:
  kit::Handler ContextMiddleware();
  void PostConfig(kit::Context& context);
  void GetConfig(kit::Context& context);
  void GetPublicKey(kit::Context& context);
  void GetNodeVersion(kit::Context& context);
  void PostApplyConfig(kit::Context& context);
  Error UpdateConnectionCredentials(kit::Context& context);

  std::shared_ptr<storage::Storage> store_;
  ApiOptions options_;
  Tools tools_;
  std::mutex key_mu_;     // one key made for concurrent first requests
  std::mutex commit_mu_;  // one commit at a time
  std::mutex task_mu_;    // guards hotspot_task_
  std::thread hotspot_task_;
};

// Logs "%s: %v" with the message and the error at error level, attaches the error and answers
// 500 with no body.
void AbortWithError(kit::Context& context, const Error& error, std::string_view message);

}  // namespace tyvo::installation
