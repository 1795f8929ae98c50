// The health routes: /-/healthy while the service answers, /-/ready while it takes scrapes.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace server {

inline constexpr std::string_view kHealthyPath = "/-/healthy";
inline constexpr std::string_view kReadyPath = "/-/ready";
inline constexpr std::string_view kReloadPath = "/-/reload";

// Paths the service routes itself, which neither the metrics path nor the
// probe path may take. The reload path is routed only with --enable_reload,
// but stays reserved always, so that turning reloading on never breaks a
// configuration that starts without it.
inline constexpr std::array<std::string_view, 5> kOwnPaths = {"/", "/favicon.ico", kHealthyPath,
                                                              kReadyPath, kReloadPath};

// Returns true when `path` is one of kOwnPaths.
bool IsOwnPath(std::string_view path);

// Returns kOwnPaths as messages list them: "/", "/favicon.ico", ... each quoted.
std::string OwnPathsText();

// Readiness tells whether the service takes scrapes: not before set-up is
// done, and never again once the stop has begun.
//
// Thread safety: every member may be called from any thread.
class Readiness {
 public:
  // Marks set-up as done; does nothing once the stop has begun.
  void SetReady();
  // Marks the stop as begun, for good.
  void SetStopping();
  bool Ready() const;

 private:
  enum class State { kStarting, kReady, kStopping };
  std::atomic<State> state_{State::kStarting};
};

// Returns the handler of /-/healthy: 200 with "OK" to every request, for
// as long as the service answers at all. It runs no probe.
http::Handler NewHealthyHandler();

// Returns the handler of /-/ready: 200 with "Ready" while `readiness` says
// so, else 503 with "Not ready". It runs no probe. Keeps `readiness`.
http::Handler NewReadyHandler(std::shared_ptr<const Readiness> readiness);

}  // namespace server
