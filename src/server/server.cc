#include "server/server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/options.h"
#include "exporter/registry.h"
#include "logger/logger.h"
#include "logger/output.h"
#include "logger/setup_log.h"
#include "metrics/fping_collector.h"
#include "metrics/fping_run.h"
#include "metrics/fping_settings.h"
#include "platform/flags/flags.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/process/control.h"
#include "platform/prom/handler.h"
#include "platform/prom/registry.h"
#include "platform/systemd/notify.h"
#include "platform/text/number.h"
#include "ratelimit/rate_limiter.h"
#include "server/config_check.h"
#include "server/favicon.h"
#include "server/health.h"
#include "server/landing_page.h"
#include "server/options.h"
#include "server/probe.h"
#include "server/ratelimit_middleware.h"
#include "server/self_test.h"
#include "server/web_access.h"
#include "utils/context.h"
#include "utils/signal.h"
#include "utils/thread.h"

namespace server {
namespace {

constexpr auto kStopDeadline = std::chrono::seconds(1);
// How long the stop waits, after killing what still runs, for the reaping.
constexpr auto kReapDeadline = std::chrono::milliseconds(500);
// Longer scrape timeouts mean no deadline at all; the cap keeps the
// deadline's arithmetic far from overflow.
constexpr double kMaxScrapeTimeoutSeconds = 1e8;
constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// Writes all of `text` on standard output: the two texts of our own there
// must arrive whole even when stdout is a pipe.
void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Sets the deadline of `request`'s scrape from its timeout header, if it
// has a valid one.
void applyScrapeTimeout(utils::Context& context, const http::Request& request) {
  auto value = request.headers.Get(kScrapeTimeoutHeader);
  if (!value) return;
  auto seconds = text::ParseFloat(*value);
  if (!seconds || !(*seconds > 0)) {
    logger::Debugf("Ignoring {} {:?}: not a positive number of seconds", kScrapeTimeoutHeader,
                   *value);
    return;
  }
  if (*seconds > kMaxScrapeTimeoutSeconds) return;
  auto arrival = request.received;
  if (arrival == std::chrono::steady_clock::time_point{})
    arrival = std::chrono::steady_clock::now();
  context.SetDeadline(arrival + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double>(*seconds)));
}

// Returns the context of `request`'s scrape, made when the HTTP layer gave
// none, with the deadline from its timeout header.
std::shared_ptr<utils::Context> scrapeContext(const http::Request& request) {
  auto context = request.context ? request.context : std::make_shared<utils::Context>();
  applyScrapeTimeout(*context, request);
  return context;
}

// Kills every probe still running, refuses new ones and waits until each
// has been reaped, so that none outlives the process.
void endProbes() {
  auto& children = process::Children();
  auto killed = children.KillAll();
  if (!killed.empty()) {
    std::string list;
    for (const auto& child : killed) {
      list += fmt::format("{}{} (pid {})", list.empty() ? "" : ", ", child.name, child.pid);
    }
    logger::Warnf("Killed {} probe(s) still running at the stop deadline: {}", killed.size(), list);
  }
  if (!children.WaitIdle(std::chrono::steady_clock::now() + kReapDeadline)) {
    logger::Errorf("{} probe(s) not yet reaped at exit", children.Size());
  }
}

// Logs a notification the service manager could not be sent; the service
// goes on, since only the manager's view of it suffers.
void notified(const utils::Status& status) {
  if (!status) logger::Warnf("Cannot notify the service manager: {}", status.error());
}

// Runs `reload` between the notifications of a reload, so that the service
// manager shows it and its outcome; a failed reload leaves the service
// running on the configuration it had, and its status says so.
utils::Status notifiedReload(const std::function<utils::Status()>& reload) {
  notified(systemd::NotifyReloading("Reloading the configuration file"));
  auto status = reload();
  notified(systemd::NotifyReady(status ? "Serving; configuration reloaded"
                                       : "Serving on the previous configuration; reload failed: " +
                                             status.error().message()));
  return status;
}

}  // namespace

Server::Server(std::string name, std::string version)
    : Name(std::move(name)),
      Version(std::move(version)),
      promReg(std::make_shared<prom::Registry>()) {}

Server::~Server() {
  if (signalTask.joinable()) {
    utils::StopHandlingSignals();
    signalTask.join();
  }
}

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version) {
  return std::make_unique<Server>(std::string(name),
                                  std::string(version.empty() ? ECHOLARK_VERSION : version));
}

void Server::PrintVersion() { logger::Infof("{} version: {}\n", Name, Version); }

utils::Status Server::SetUp(int argc, char** argv) {
  parse(argc, argv);
  if (exporter::CheckConfig()) return checkConfig();
  const bool strict = exporter::StrictConfig();
  if (strict) {
    if (auto status = loadStrictConfig(); !status) {
      logger::Errorf("SetUp error: {}", status.error());
      return status;
    }
  } else {
    loadConfig();
  }
  if (auto status = setupLog(); !status) {
    logger::Errorf("SetUp error: {}", status.error());
    return status;
  }
  if (auto status = setupHttpServer(); !status) {
    logger::Errorf("SetUp error: {}", status.error());
    return status;
  }
  // Strict reading decoded the settings from the one read of the file.
  if (!strict) {
    if (auto status = exporter::Unpack(exporter::ConfigPath(), ExporterConfig); !status) {
      logger::Error("Failed to unpack config: " + status.error().message());
      logger::Info("Use default config");
    }
  }
  logger::Info("Using command-line parameters to override configuration parameters");
  ExporterConfig.ScrapeUri = config::ScrapeUri();
  {
    utils::MutexLock lock(configMu);
    current = std::make_shared<const exporter::Config>(CommonConfig);
  }
  metrics::SetConfig(CommonConfig);
  readiness->SetReady();
  // Beside serving, not before it: a slow fping must not hold up readiness,
  // and a broken one only earns an error line.
  if (CommonConfig.SelfTest) {
    // A setting start-up refused was logged when the collector took it.
    std::vector<std::string> ignored;
    auto args = SelfTestArgs(metrics::ReadFpingSettings(CommonConfig, ignored));
    if (auto status = selfTest.Start(std::move(args)); !status) {
      logger::Warnf("{}", status.error());
    }
  }
  return utils::Ok();
}

utils::Status Server::loadStrictConfig() {
  const std::string& path = exporter::ConfigPath();
  auto loaded = ReadStrictConfig(path);
  if (!loaded.problems.empty()) {
    for (const auto& problem : loaded.problems) logger::Errorf("Config file {}: {}", path, problem);
    return utils::MakeError("invalid config file {}: {}", path, fmt::join(loaded.problems, "; "));
  }
  CommonConfig = std::move(loaded.common);
  ExporterConfig = std::move(loaded.settings);
  logger::Infof("Loaded config file from: {}", path);
  logger::Info("CommonConfig file loaded");
  return utils::Ok();
}

utils::Status Server::checkConfig() {
  CheckOnly = true;
  std::vector<std::string> problems;
  // What start-up refuses on the command line alone.
  if (auto timeouts = HttpTimeouts(); !timeouts) problems.emplace_back(timeouts.error().message());
  const std::string& path = exporter::ConfigPath();
  for (auto& problem : ReadStrictConfig(path).problems) {
    problems.push_back(fmt::format("{}: {}", path, problem));
  }
  if (const std::string& web_path = WebConfigFile(); !web_path.empty()) {
    if (auto status = CheckWebConfig(web_path); !status) {
      problems.push_back(status.error().message());
    }
  }
  if (!problems.empty()) return utils::MakeError("{}", fmt::join(problems, "\n"));
  WriteStdout(fmt::format("{}: configuration is sound\n", path));
  return utils::Ok();
}

std::shared_ptr<const exporter::Config> Server::Current() const {
  utils::MutexLock lock(configMu);
  return current ? current : std::make_shared<const exporter::Config>(CommonConfig);
}

utils::Status Server::Reload() {
  utils::MutexLock reloading(reloadMu);
  auto status = reload();
  metrics::RecordReload(status.has_value());
  return status;
}

namespace {

// Returns, one text each, what a reload from `running` to `next` changes of
// what scrapes probe and answer.
std::vector<std::string> probeChanges(const exporter::Config& next,
                                      const exporter::Config& running) {
  std::vector<std::string> changes;
  if (next.FpingTargets != running.FpingTargets ||
      next.FpingTargetLabels != running.FpingTargetLabels) {
    changes.push_back(fmt::format("fping_targets ({} targets)", next.FpingTargets.size()));
  }
  if (next.FpingTargetsPerRun != running.FpingTargetsPerRun ||
      next.FpingTargetsPerRunAuto != running.FpingTargetsPerRunAuto) {
    changes.push_back(next.FpingTargetsPerRunAuto
                          ? std::string("fping_targets_per_run auto")
                          : fmt::format("fping_targets_per_run {}", next.FpingTargetsPerRun));
  }
  // Both were read under the strict rules, so nothing is refused here.
  std::vector<std::string> unused;
  if (metrics::ReadFpingSettings(next, unused) != metrics::ReadFpingSettings(running, unused) ||
      metrics::ReadPacingSettings(next, unused) != metrics::ReadPacingSettings(running, unused)) {
    changes.emplace_back("fping settings");
  }
  if (next.ProbeMaxTargets != running.ProbeMaxTargets) {
    changes.push_back(fmt::format("probe_max_targets {}", next.ProbeMaxTargets));
  }
  if (next.ExporterMetrics != running.ExporterMetrics) {
    changes.push_back(fmt::format("exporter_metrics {}", next.ExporterMetrics));
  }
  return changes;
}

}  // namespace

utils::Status Server::reload() {
  const std::string& path = exporter::ConfigPath();
  auto loaded = ReadStrictConfig(path);
  if (!loaded.problems.empty()) {
    auto error = utils::Error(fmt::format("{}", fmt::join(loaded.problems, "; ")));
    logger::Errorf("Reload failed: {}", error);
    return utils::Unexpected(error);
  }
  // Read before anything changes: a bad web configuration fails the whole
  // reload, as a bad configuration file does.
  if (webAccess) {
    if (auto status = webAccess->Reload(); !status) {
      logger::Errorf("Reload failed: {}", status.error());
      return status;
    }
  }
  const auto running = Current();
  exporter::Config next = std::move(loaded.common);
  std::vector<std::string> changes;

  // What the listening socket and the routes were built from stays.
  auto keep = [](std::string_view key, auto& value, const auto& in_force) {
    if (value == in_force) return;
    logger::Warnf("Reload: {} changed from {} to {}; it takes effect at the next restart", key,
                  in_force, value);
    value = in_force;
  };
  keep("address", next.Address, running->Address);
  keep("port", next.Port, running->Port);
  keep("metricsPath", next.MetricsPath, running->MetricsPath);
  keep("probe_path", next.ProbePath, running->ProbePath);

  if (next.Logging != running->Logging) {
    const bool same_file = next.Logging.LogPath == running->Logging.LogPath &&
                           next.Logging.MaxSize == running->Logging.MaxSize &&
                           next.Logging.MaxAge == running->Logging.MaxAge;
    if (same_file) {
      logger::Init(nullptr, next.Logging.Level);
    } else if (auto status = logger::SetupLog(next.Logging); !status) {
      // Checked above; kept for a size the check and the set-up read apart.
      logger::Errorf("Reload failed: {}", status.error());
      return status;
    }
    changes.push_back(
        fmt::format("log (level {}, file {})", next.Logging.Level, next.Logging.LogPath));
  }
  for (auto& change : probeChanges(next, *running)) changes.push_back(std::move(change));

  auto snapshot = std::make_shared<const exporter::Config>(std::move(next));
  metrics::ApplyTargets(*snapshot);
  {
    utils::MutexLock lock(configMu);
    current = snapshot;
  }
  if (changes.empty()) {
    logger::Infof("Reloaded config file {}: nothing changed", path);
  } else {
    logger::Infof("Reloaded config file {}: {} changed", path, fmt::join(changes, ", "));
  }
  return utils::Ok();
}

void Server::serveReload(http::ResponseWriter& writer, const http::Request& request) {
  if (request.method != "POST") {
    writer.Header().Set("Allow", "POST");
    http::Error(writer, "Only POST requests allowed", 405);
    return;
  }
  if (auto status = notifiedReload([this] { return Reload(); }); !status) {
    http::Error(writer, "failed to reload config: " + status.error().message(), 500);
    return;
  }
  writer.Header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.WriteHeader(200);
  writer.Write("config reloaded\n");
}

void Server::parse(int argc, char** argv) {
  flags::Parse(argc, argv);
  config::CheckOptions();
}

void Server::loadConfig() { exporter::LoadConfig(exporter::ConfigPath(), CommonConfig); }

utils::Status Server::setupLog() { return logger::SetupLog(CommonConfig.Logging); }

utils::Status Server::routeScrapes(http::Router& router) {
  const std::string& metrics_path = CommonConfig.MetricsPath;
  if (auto status = ValidateMetricsPath(metrics_path); !status) return status;
  if (auto status = router.TryHandle(
          metrics_path,
          [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
          /*blocking=*/true);
      !status) {
    return status;
  }

  if (const std::string& probe_path = CommonConfig.ProbePath; !probe_path.empty()) {
    if (auto status = ValidateProbePath(probe_path, metrics_path); !status) return status;
    if (auto status = router.TryHandle(
            probe_path,
            [this](http::ResponseWriter& w, const http::Request& r) { ServeProbe(w, r); },
            /*blocking=*/true);
        !status) {
      return status;
    }
    logger::Infof("Probe path {} serves up to {} targets per request", probe_path,
                  CommonConfig.ProbeMaxTargets);
  }

  if (EnableReload()) {
    if (auto status = router.TryHandle(
            std::string(kReloadPath),
            [this](http::ResponseWriter& w, const http::Request& r) { serveReload(w, r); },
            /*blocking=*/true);
        !status) {
      return status;
    }
  }
  return utils::Ok();
}

utils::Status Server::setupHttpServer() {
  exporter::RegisterPrometheus(*promReg);
  auto router = std::make_shared<http::Router>();

  if (auto status = routeScrapes(*router); !status) return status;
  const std::string& metrics_path = CommonConfig.MetricsPath;

  if (UseRateLimit()) {
    auto limiter = ratelimit::NewRateLimiter(RateLimitInterval(), RateLimitSize());
    if (!limiter) {
      // Without a working limiter the metrics path is served unlimited.
      logger::Errorf("ratelimit middleware init error: {}", limiter.error());
    } else {
      Use({Ratelimit(*limiter, RateLimitInterval(), RateLimitSize())});
    }
  }

  auto timeouts = HttpTimeouts();
  if (!timeouts) return utils::Unexpected(timeouts.error());

  http::TlsSource tls;
  std::shared_ptr<const http::Gate> gate;
  if (const std::string& web_path = WebConfigFile(); !web_path.empty()) {
    auto access = NewWebAccess(web_path);
    if (!access) return utils::Unexpected(access.error());
    webAccess = std::move(*access);
    tls = webAccess->Source();
    gate = webAccess->Gate();
  }

  std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  const bool serves_tls = webAccess && webAccess->ServesTls();
  WriteStdout(fmt::format("Listening and serving {} on [{}://{}]\n", Name,
                          serves_tls ? "https" : "http", address));
  auto http_server =
      std::make_unique<http::Server>(address, router, *timeouts, std::move(tls), std::move(gate));

  auto landing_page =
      NewLandingPage("", Name, {LandingPageLinks{metrics_path, "Metrics"}}, Version);
  if (auto status = router->TryHandle("/", std::move(landing_page)); !status) return status;
  if (auto status = router->TryHandle("/favicon.ico", NewFavicon()); !status) return status;
  // Outside the middleware chain: a health check is never rate limited.
  if (auto status = router->TryHandle(std::string(kHealthyPath), NewHealthyHandler()); !status) {
    return status;
  }
  if (auto status = router->TryHandle(std::string(kReadyPath), NewReadyHandler(readiness));
      !status) {
    return status;
  }

  server = std::move(http_server);
  logger::Infof("Server is running on {}", address);
  return utils::Ok();
}

void Server::Use(std::vector<HandlerFunc> more) {
  for (auto& handler : more) handlers.push_back(std::move(handler));
}

Request Server::createRequest(http::ResponseWriter& writer, const http::Request& request) {
  Request req = NewRequest(writer, request);
  req.handlers = handlers;
  return req;
}

bool Server::passChain(http::ResponseWriter& writer, const http::Request& request) {
  Request req = createRequest(writer, request);
  for (const auto& handler : req.handlers) {
    handler(req);
    if (req.Error) return false;
  }
  return true;
}

void Server::ServeHTTP(http::ResponseWriter& writer, const http::Request& request) {
  if (!passChain(writer, request)) return;
  // Gathering hands the scrape's context to the collectors, so the probe
  // ends by the deadline the timeout header set.
  auto context = scrapeContext(request);
  prom::ServeMetrics(*promReg, writer, request, context.get());
}

void Server::ServeProbe(http::ResponseWriter& writer, const http::Request& request) {
  if (!passChain(writer, request)) return;
  const auto config = Current();
  auto targets = ProbeTargets(request.raw_query, config->ProbeMaxTargets);
  if (!targets) {
    logger::Debugf("Probe refused: {}", targets.error());
    http::Error(writer, targets.error().message(), 400);
    return;
  }
  auto collector = metrics::ModuleCollector();
  if (!collector) {
    http::Error(writer, "probe collector is not set up", 500);
    return;
  }
  logger::Debugf("Probing targets: [{}]", fmt::join(*targets, " "));
  // A registry of its own per request: the targets differ from request to
  // request, and nothing of one probe may show in another.
  prom::Registry registry;
  if (auto status = registry.Register(
          NewProbeCollector(collector, std::move(*targets), config->ExporterMetrics));
      !status) {
    http::Error(writer, status.error().message(), 500);
    return;
  }
  // The probe runs under the same scrape deadline and cancellation as the
  // metrics path.
  auto context = scrapeContext(request);
  prom::ServeMetrics(registry, writer, request, context.get());
}

utils::Status Server::Run() {
  if (auto status = utils::NotifySignals(); !status) logger::Errorf("{}", status.error());
  auto signal_task = utils::StartThread([this] {
    utils::HandleSignals(
        [this](std::string_view signal) {
          logger::Infof("service received signal: {}", signal);
          Exit();
        },
        [this] {
          logger::Info("service received signal: hangup; reloading the config file");
          // A failed reload is logged and keeps the running configuration.
          (void)notifiedReload([this] { return Reload(); });
        });
  });
  if (!signal_task) {
    return utils::Unexpected(signal_task.error().Wrap("cannot start the signal task: "));
  }
  signalTask = std::move(*signal_task);
  logger::Infof("{} sucessfully setup. SetUp running.", Name);
  logger::Infof("Runing  {}", Name);
  if (!server) return utils::MakeError("http server is not set up");
  // Ready only once the port takes connections: a client started right
  // after the service manager's start returns must not be refused.
  auto status = server->ListenAndServe(
      [this] { notified(systemd::NotifyReady(fmt::format("Serving on {}", server->Address()))); });
  if (!status) {
    logger::Errorf("ListenAndServe Error: {}\n", status.error());
    return status;
  }
  return utils::Ok();
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal.Set(); });
}

bool Server::Stop() {
  // Before anything else, so a load balancer stops sending scrapes here
  // while those in flight finish.
  readiness->SetStopping();
  notified(systemd::NotifyStopping("Stopping"));
  logger::Info("Stopping Server");
  logger::LogOutput("Shutting down server...");
  selfTest.Stop();
  if (!server) {
    logger::Info("Server gracefully stopped");
    endProbes();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  // Interrupted probes print what they have measured and exit, so their
  // scrapes still answer before the deadline instead of being cut off.
  // fping takes up to a second to act on SIGINT, so probes are interrupted
  // as the stop begins, and a probe still running just before the deadline
  // is killed then, leaving its scrape the time to answer.
  http::ShutdownHook hurry{deadline - metrics::kInterruptLead, [deadline] {
                             auto kill_by = deadline - metrics::kAnswerMargin;
                             if (auto n = process::Children().InterruptAll(kill_by); n > 0) {
                               logger::Infof("Interrupting {} probe(s) still running", n);
                             }
                           }};
  auto result = server->Shutdown(deadline, hurry);
  bool graceful = false;
  switch (result.outcome) {
    case http::ShutdownOutcome::kGracefullyStopped:
      logger::Info("Server gracefully stopped");
      graceful = true;
      break;
    case http::ShutdownOutcome::kTimedOut:
      logger::Warn("Server shutdown timed out");
      break;
    case http::ShutdownOutcome::kError:
      logger::Errorf("Server Shutdown Error: {}", result.error);
      break;
  }
  endProbes();
  return graceful;
}

}  // namespace server
