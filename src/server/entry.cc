#include "server/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "exporter/options.h"
#include "exporter/registry.h"
#include "logger/logger.h"
#include "metrics/fping_collector.h"
#include "server/options.h"
#include "server/server.h"
#include "utils/allocator.h"

namespace server {
namespace {

// How Run ended, for Main: a stop that timed out leaves request threads
// running, so the process must end without unwinding what they still use.
bool stop_timed_out = false;

}  // namespace

void InitModules() {
  // A vanished scraper must not kill the process through a write.
  ::signal(SIGPIPE, SIG_IGN);
  utils::TuneAllocator();
  utils::StartHeapTrimmer();
  config::RegisterOptions();
  exporter::RegisterOptions();
  exporter::InitRegistry();
  metrics::InitFpingCollector();
  server::RegisterOptions();
}

utils::Status Run(std::string_view name, std::string_view version, int argc, char** argv) {
  logger::InitDefaultLog();
  auto srv = NewServer(name, version);
  srv->PrintVersion();
  if (auto status = srv->SetUp(argc, argv); !status) {
    logger::Errorf("SetUp error: {}", status.error());
    return status;
  }

  // The thread holds the record itself, not the local owning it: after a stop
  // that timed out it is detached and may still be running when Run returns.
  std::thread serving([s = srv.get()] {
    if (auto status = s->Run(); !status) {
      logger::Errorf("Run error: {}", status.error());
      s->Error = status.error();
    }
    s->Exit();
  });
  srv->ExitSignal.Wait();
  bool graceful = srv->Stop();
  logger::Info("Exit exporter server completed");

  std::optional<utils::Error> error = srv->Error;
  if (graceful) {
    serving.join();
  } else {
    stop_timed_out = true;
    serving.detach();
    // The server record must outlive the requests still running.
    (void)srv.release();
  }
  if (error) return utils::Unexpected(*error);
  return utils::Ok();
}

int Main(int argc, char** argv) {
  InitModules();
  auto status = Run("echolark", ECHOLARK_VERSION, argc, argv);
  int code = 0;
  if (!status) {
    std::string text = status.error().message() + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
    code = 1;
  }
  if (stop_timed_out) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace server
