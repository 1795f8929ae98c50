#include "server/entry.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "exporter/registry.h"
#include "logger/logger.h"
#include "metrics/fping_collector.h"
#include "platform/http/error_log.h"
#include "platform/process/run.h"
#include "server/options.h"
#include "server/server.h"
#include "utils/descriptors.h"
#include "utils/thread.h"

namespace server {
namespace {

// How Run ended, for Main: a stop that timed out leaves request threads
// running, so the process must end without unwinding what they still use.
bool stop_timed_out = false;

// How long the entry waits for the serving task after a stop that timed out;
// the task only has to see its stopped I/O threads return.
constexpr auto kServingGrace = std::chrono::milliseconds(200);

}  // namespace

void InitModules() {
  // A vanished scraper must not kill the process through a write, nor a
  // file-size limit through a log write: either write just fails, and the
  // failure is handled where it happens.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // What the HTTP layer cannot hand back to a caller goes to the log.
  http::SetErrorSink([](std::string_view message, const std::source_location& where) {
    logger::Error(message, where);
  });
  // One heap for all threads: a scrape runs on whichever worker is free,
  // and malloc_trim never hands back the free top of another thread's
  // arena, so with an arena per thread a burst of scrapes left a few MiB
  // resident in every worker's arena.
  ::mallopt(M_ARENA_MAX, 1);
  exporter::InitRegistry();
  metrics::InitFpingCollector();
  server::RegisterServiceOptions();
}

utils::Status Run(std::string_view name, std::string_view version, int argc, char** argv) {
  logger::InitDefaultLog();
  auto srv = NewServer(name, version);
  srv->PrintVersion();
  if (auto status = srv->SetUp(argc, argv); !status) {
    // A check's problems are its answer, written once by Main.
    if (!srv->CheckOnly) logger::Errorf("SetUp error: {}", status.error());
    return status;
  }
  if (srv->CheckOnly) return utils::Ok();

  // The thread holds the record itself, not the local owning it: after a stop
  // that timed out it may be detached and still running when Run returns.
  auto served = std::make_shared<std::promise<void>>();
  std::future<void> serving_done = served->get_future();
  auto started = utils::StartThread([s = srv.get(), served] {
    if (auto status = s->Run(); !status) {
      logger::Errorf("Run error: {}", status.error());
      s->Error = status.error();
    }
    s->Exit();
    served->set_value();
  });
  if (!started) {
    // Start-up ends here as a failed set-up does: nothing serves yet, so
    // there is nothing to stop.
    auto error = started.error().Wrap("cannot start the serving task: ");
    logger::Errorf("SetUp error: {}", error);
    return utils::Unexpected(error);
  }
  std::thread serving = std::move(*started);
  srv->ExitSignal.Wait();
  bool graceful = srv->Stop();
  logger::Info("Exit exporter server completed");

  // The serving task writes Error until it ends, so it is read only after
  // the join: a listen failure racing a signal must still end with status 1.
  std::optional<utils::Error> error;
  if (graceful || serving_done.wait_for(kServingGrace) == std::future_status::ready) {
    serving.join();
    error = srv->Error;
  } else {
    serving.detach();
  }
  if (!graceful) {
    stop_timed_out = true;
    // The server record must outlive the requests still running.
    (void)srv.release();
  }
  if (error) return utils::Unexpected(*error);
  return utils::Ok();
}

int Main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed 0, 1 or 2 would otherwise
  // be taken by the log file or a socket, and writes meant for standard
  // output or error would land there.
  utils::GuardStandardDescriptors();
  // Before the HTTP server raises the limit for itself: probes get the
  // limit the service was started with.
  process::SaveStartLimits();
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
