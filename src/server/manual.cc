#include "server/manual.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "exporter/config.h"
#include "platform/text/duration.h"

namespace server {
namespace {

std::string defaulting(std::string_view value) {
  return value.empty() ? "Empty by default." : fmt::format("Default: {}.", value);
}

flags::ManSection description() {
  return {"DESCRIPTION",
          {"echolark tells a Prometheus server whether a list of hosts answers and with what "
           "round-trip time. Every scrape of its metrics path runs fping -C 3 -q once over all "
           "configured targets and answers five gauges per target, labelled target: "
           "fping_sent_count, fping_lost_count, fping_rtt_count, fping_rtt_sum and fping_rtt. "
           "Nothing is probed between scrapes.",
           "It takes its settings from the YAML file named by --config (see CONFIGURATION), "
           "serves the metrics path, a landing page on / and an icon over HTTP, and logs to the "
           "file named by log.log_path, which it rotates by size and age. fping must be on the "
           "search path and able to open raw sockets (CAP_NET_RAW).",
           "It runs in the foreground until SIGTERM or SIGINT, and ends with status 0 after a "
           "stop by signal and 1 after a failure. Started by systemd under Type=notify, it "
           "reports when it is ready (once its port listens), reloading and stopping."},
          {}};
}

flags::ManSection configuration() {
  const exporter::Config builtin;
  std::string targets;
  for (const auto &target : builtin.FpingTargets) targets += (targets.empty() ? "" : " ") + target;
  return {
      "CONFIGURATION",
      {"The file is YAML; every key is optional, and one left out keeps its built-in value. "
       "A key the service does not know is logged and ignored, or fails the start under "
       "--strict_config."},
      {
          {"address", "Listen address; empty for every interface, an IPv6 address in brackets. " +
                          defaulting(builtin.Address)},
          {"port", "Listen port. " + defaulting(std::to_string(builtin.Port))},
          {"metricsPath", "Path of the metrics. " + defaulting(builtin.MetricsPath)},
          {"fping_targets",
           "List of the hosts probed on every scrape. An entry is a host, or a mapping "
           "{target: HOST, labels: {NAME: VALUE, ...}} whose labels that host's series carry "
           "beside target. " +
               defaulting(targets)},
          {"fping_targets_per_run",
           "Targets per fping run of a scrape; 0 runs all in one; auto chooses the runs and "
           "the packet interval so that every target gets its probes within the scrape's "
           "timeout. " +
               defaulting(std::to_string(builtin.FpingTargetsPerRun))},
          {"fping_min_interval", "Smallest packet interval auto may choose; whole milliseconds. " +
                                     defaulting(text::FormatDuration(builtin.FpingMinInterval))},
          {"fping_max_runs", "Most concurrent fping runs auto may choose. " +
                                 defaulting(std::to_string(builtin.FpingMaxRuns))},
          {"fping_budget", "Deadline auto assumes for a scrape without a timeout header. " +
                               defaulting(text::FormatDuration(builtin.FpingBudget))},
          {"fping_count", "Probes per target, fping -C, 1 to 10000. " +
                              defaulting(std::to_string(builtin.FpingCount))},
          {"fping_interval",
           "Time between any two packets, fping -i, at least 1ms; unset for "
           "fping's 10ms."},
          {"fping_period",
           "Time between probes of one target, fping -p, at least 10ms; unset "
           "for fping's 1s."},
          {"fping_timeout",
           "Wait for a reply, fping -t, at least 1ms; unset for fping's (the "
           "period, at most 2s)."},
          {"fping_size", "Data bytes per packet, fping -b, 12 to 65487; unset for fping's 56."},
          {"fping_tos", "Type of service byte, fping -O, 1 to 255; unset for the system's."},
          {"fping_ttl", "IP time to live, fping -H, 1 to 255; unset for the system's."},
          {"fping_source",
           "Source address, fping -S: an IP address literal; unset for the "
           "routing table's."},
          {"fping_ip_version",
           "4 or 6: only that family's targets, fping -4 or -6; unset for "
           "both."},
          {"probe_path",
           "Path of the probe route, which probes the targets its query names; empty for none. " +
               defaulting(builtin.ProbePath)},
          {"probe_max_targets", "Most targets one probe request may name. " +
                                    defaulting(std::to_string(builtin.ProbeMaxTargets))},
          {"exporter_metrics",
           "Whether answers also carry the exporter's own metrics: echolark_probe_success and "
           "the other echolark_probe_* gauges of the scrape (the probe path answers only "
           "these), echolark_fping_runs_total by how each fping run ended, echolark_build_info, "
           "the outcome of the last reload and the process_* metrics. " +
               defaulting(builtin.ExporterMetrics ? "true" : "false")},
          {"self_test",
           "Whether start-up sends one fping probe to 127.0.0.1, beside serving, and logs an "
           "error naming the likely causes when it fails or is lost (no CAP_NET_RAW, "
           "no-new-privileges without an ambient capability, no /etc/protocols). " +
               defaulting(builtin.SelfTest ? "true" : "false")},
          {"log.level", "debug, info or warn. " + defaulting(builtin.Logging.Level)},
          {"log.log_path",
           "The log file; its directory is created, and at most four rotated files are kept "
           "beside it (.1 to .4). A path that is no regular file (a FIFO, a socket, a device) "
           "or is the service's own standard output or error (/dev/stdout, /dev/stderr) is "
           "written to as a stream and never rotated. " +
               defaulting(builtin.Logging.LogPath)},
          {"log.max_size", "Rotate when the file is larger; a byte size (10MB, 1MiB). " +
                               defaulting(builtin.Logging.MaxSize)},
          {"log.max_age", "Rotate when the file is older; a duration. " +
                              defaulting(text::FormatDuration(builtin.Logging.MaxAge))},
          {"scrape_uri", "Read and checked, otherwise unused. Empty by default."},
          {"insecure", "Read and checked, otherwise unused. Default: false."},
      }};
}

flags::ManSection signals() {
  return {"SIGNALS",
          {},
          {
              {"SIGTERM, SIGINT",
               "Stop: the service stops accepting connections, lets the scrapes in progress answer "
               "what they have measured, and exits within about a second."},
              {"SIGHUP",
               "Reload the configuration file under the rules of --strict_config. When anything "
               "is wrong the running configuration stays and the reason is logged; address, port, "
               "metricsPath and probe_path keep their running values until a restart."},
          }};
}

}  // namespace

void AddManSections(flags::OptionSet &options) {
  options.AddManSection(description());
  options.AddManSection(configuration());
  options.AddManSection(signals());
}

}  // namespace server
