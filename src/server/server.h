// Server: the central service record and its start-up, serving and stop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "platform/http/message.h"
#include "server/health.h"
#include "server/request.h"
#include "server/self_test.h"
#include "utils/error.h"
#include "utils/event.h"
#include "utils/mutex.h"

namespace prom {
class Registry;
}
namespace http {
class Router;
class Server;
}  // namespace http

namespace server {

class WebAccess;

// Server holds the service's state. Fields other than Error are written
// only during SetUp, before anything listens, and only read afterwards;
// the configuration a reload replaces is the snapshot Current returns.
// Error is written by the serving task before it calls Exit and read by the
// entry after the exit signal, which orders the two.
class Server {
 public:
  Server(std::string name, std::string version);
  // Ends the signal task started by Run before the record goes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs the version line.
  void PrintVersion();
  // Runs the start-up sequence. Fails only when the log file, the web
  // configuration file or the HTTP server cannot be set up; every other problem is logged and
  // start-up goes on. A bad command line or a help request ends the process. With
  // --strict_config any problem with the configuration file fails it too,
  // naming every problem. With --check_config it only checks the command
  // line and the files as strict start-up would, sets CheckOnly and fails
  // with the problems, one per line, or succeeds; nothing is started.
  // Once it has succeeded otherwise, /-/ready answers 200, and with
  // self_test on, one fping probe of loopback starts beside serving.
  [[nodiscard]] utils::Status SetUp(int argc, char** argv);
  // Reads the configuration file (and the web configuration file, when
  // given) again under the strict rules and, when both are sound, makes
  // them the configuration of every scrape and connection that starts
  // afterwards; scrapes in flight finish on theirs. A changed address,
  // port, metrics path or probe path is logged as needing a restart and
  // keeps its running value. Fails, changing nothing, with the problems
  // found (logged as "Reload failed: ..."). One reload runs at a time.
  // Either way the outcome goes to the exporter's own metrics.
  [[nodiscard]] utils::Status Reload();
  // Returns the configuration in force: CommonConfig until a reload.
  std::shared_ptr<const exporter::Config> Current() const;
  // Starts the signal task, then listens and serves until the HTTP server
  // stops. Returns success when Stop ended serving, else the failure; a
  // signal task that cannot start fails it at once, with "cannot start the
  // signal task: <reason>", before anything listens.
  [[nodiscard]] utils::Status Run();
  // Sets the exit signal; only the first call has an effect.
  void Exit();
  // Shuts the HTTP server down with a one-second deadline; from its start
  // /-/ready answers 503 and a self-test still running is killed. Probes still running shortly
  // before the deadline get SIGINT, so their scrapes answer what was measured so far; whatever runs
  // at the deadline is killed with its process group and reaped, and no probe starts afterwards.
  // Returns false when the deadline passed with requests still running.
  bool Stop();
  // Appends middleware to the chain of the metrics path.
  void Use(std::vector<HandlerFunc> handlers);
  // Answers a request of the metrics path: the middleware chain, then the
  // exposition of the service's metrics registry. A valid
  // X-Prometheus-Scrape-Timeout-Seconds sets the scrape's deadline that
  // long after the request's arrival; an invalid one is logged at debug
  // and ignored.
  void ServeHTTP(http::ResponseWriter& writer, const http::Request& request);
  // Answers a request of the probe path: the same middleware chain, then
  // 400 with a one-line reason when the query names no usable targets
  // (no fping is started), else the exposition of one fping run over the
  // targets it names, under the same scrape deadline as ServeHTTP, with the
  // scrape's summary when the configuration in force has exporter_metrics.
  void ServeProbe(http::ResponseWriter& writer, const http::Request& request);

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  utils::OneShotEvent ExitSignal;
  std::optional<utils::Error> Error;
  config::Settings ExporterConfig;
  // Set by SetUp under --check_config: the entry then starts nothing.
  bool CheckOnly = false;

 private:
  Request createRequest(http::ResponseWriter& writer, const http::Request& request);
  // Runs the middleware chain over `request`; returns false when a
  // middleware rejected it and has answered.
  bool passChain(http::ResponseWriter& writer, const http::Request& request);
  void parse(int argc, char** argv);
  // Reads the configuration file into CommonConfig; a file that cannot be
  // read or decoded is logged and leaves the built-in values in place.
  void loadConfig();
  // Reads the configuration file into CommonConfig and ExporterConfig
  // under --strict_config; fails naming every problem, assigning nothing.
  utils::Status loadStrictConfig();
  // Answers --check_config: writes each problem on standard error.
  utils::Status checkConfig();
  // Does the work of Reload, whose lock it needs.
  utils::Status reload() REQUIRES(reloadMu);
  // Answers POST /-/reload.
  void serveReload(http::ResponseWriter& writer, const http::Request& request);
  utils::Status setupLog();
  utils::Status setupHttpServer();
  // Registers the metrics path, the probe path when configured and, with
  // --enable_reload, the reload path on `router`.
  utils::Status routeScrapes(http::Router& router);

  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::once_flag callback;
  std::unique_ptr<http::Server> server;
  // TLS and basic authentication from --web_config_file; null without it.
  std::shared_ptr<WebAccess> webAccess;
  // What /-/ready answers: ready at the end of SetUp, no longer once Stop begins.
  std::shared_ptr<Readiness> readiness = std::make_shared<Readiness>();
  // The signal task calls Exit on this record, so the record owns it.
  std::thread signalTask;

  // Serialises reloads: each compares with the configuration the one
  // before it left.
  utils::Mutex reloadMu;
  mutable utils::Mutex configMu;
  std::shared_ptr<const exporter::Config> current GUARDED_BY(configMu);
  // Last, so that it is stopped before anything its run might log through.
  SelfTest selfTest;
};

// Returns a Server named `name`; an empty version becomes the build's own
// (ECHOLARK_VERSION, read from debian/changelog at configure time).
std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version);

}  // namespace server
