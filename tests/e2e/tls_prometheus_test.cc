// A real Prometheus server scrapes the running binary over TLS with basic authentication.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "e2e/known_service.h"
#include "e2e/prometheus_query.h"
#include "support/child.h"
#include "support/fake_fping.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/service.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace {

using namespace support;

// bcrypt of "s3cret" at cost 4.
constexpr const char* kHash = "$2b$04$.89XFQWPA/7W4Mf0w.Kp3.tX/gHM4M49AHMDT8tBNBWhP/KtFhtem";

// Service and Prometheus both run for real here, and the steps depend on each other: the port and
// the TLS files have to exist before the kit's text can be pointed at them, and Prometheus reads
// its configuration at start-up. The two jobs are then checked in turn against the same
// Prometheus.
TEST(PrometheusOverTls, ScrapesBothPathsWithTheKitsTlsConfiguration) {
  TempDir dir;
  TlsFiles files;
  std::string error;
  std::filesystem::create_directory(dir / "tls");
  ASSERT_TRUE(MakeTlsFiles(dir / "tls", files, error)) << error;
  WriteFakeFping(dir / "bin", e2e::kKnownFping);
  // The web configuration holds just the hash; Prometheus gets the plain password from a file
  // written further down. The two must belong together, or the scrapes are refused.
  WriteFile(dir / "web.yml", "tls_server_config:\n  cert_file: " + files.server_cert +
                                 "\n  key_file: " + files.server_key +
                                 "\nbasic_auth_users:\n  prometheus: " + kHash + "\n");
  Service service(dir);
  const std::string config = service.WriteConfig("[10.1.2.3, router2]", "probe_path: /probe\n");
  ASSERT_TRUE(
      service.Start({"--config", config, "--web_config_file", dir / "web.yml"}, dir / "bin"));
  ASSERT_TRUE(service.WaitListening()) << service.Stderr();

  // The kit's configuration for this layout, pointed at this service, its
  // CA and its password, and hurried.
  WriteFile(dir / "password", "s3cret");
  std::filesystem::create_directory(dir / "targets");
  WriteFile(dir / "targets/one.yml", "- targets: [10.1.2.3]\n");
  std::string kit =
      ReadFile(std::string(ECHOLARK_TESTDATA) + "/../../examples/prometheus/probe-tls.yml");
  // Both times shrink to 1s together because Prometheus rejects a configuration whose scrape
  // timeout is longer than its interval.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"/etc/prometheus/echolark-ca.crt", files.ca_cert},
        {"/etc/prometheus/echolark.password", dir / "password"},
        {"/etc/prometheus/fping-targets/*.yml", dir / "targets/*.yml"},
        {"echolark-1:8080", "127.0.0.1:" + std::to_string(service.port())},
        {"scrape_interval: 15s", "scrape_interval: 1s"},
        {"scrape_timeout: 10s", "scrape_timeout: 1s"}}) {
    // A text that has vanished from the kit fails here by name, not later as a scrape that never
    // succeeds.
    ASSERT_NE(kit.find(from), std::string::npos) << "no '" << from << "' in the kit";
    // The search resumes behind the inserted text, so a replacement that contained its own search
    // text could not be replaced again without end.
    for (auto at = kit.find(from); at != std::string::npos; at = kit.find(from, at + to.size())) {
      kit.replace(at, from.size(), to);
    }
  }
  WriteFile(dir / "prometheus.yml", kit);
  const int prometheus_port = FreePort();
  Child prometheus;
  ASSERT_TRUE(
      prometheus.Start({"prometheus", "--config.file=" + (dir / "prometheus.yml"),
                        "--storage.tsdb.path=" + (dir / "tsdb"),
                        "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                       dir / "prometheus.out", dir / "prometheus.log"));

  // The kit labels each scrape by what it reads, and a probed target by the
  // exporter that probed it.
  const std::string probe_labels =
      "echolark_scrape=\"probe\",exporter=\"127.0.0.1:" + std::to_string(service.port()) + "\"";
  for (const auto& [job, labels] : {std::pair<std::string, std::string>{"fping", probe_labels},
                                    {"echolark-exporters", "echolark_scrape=\"exporter\""}}) {
    SCOPED_TRACE(job);
    const e2e::Series expected{{"up{" + labels + "}", "1"},
                               {"fping_sent_count{" + labels + ",target=\"10.1.2.3\"}", "3"}};
    // Prometheus treats an absent label as empty, so the empty alternative in the target pattern
    // lets "up" through, while router2's series stay out.
    const std::string promql =
        "{job=\"" + job + "\",__name__=~\"up|fping_sent_count\",target=~\"|10.1.2.3\"}";
    e2e::Series seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !prometheus.Exited()) {
      seen = e2e::Query(prometheus_port, promql);
      // A failed scrape stores "up" as 0 but no fping_sent_count, which leaves one series of the
      // two expected, and polling goes on.
      if (seen.size() >= expected.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(seen, expected) << ReadFile(dir / "prometheus.log");
  }
  EXPECT_EQ(prometheus.Stop(), 0) << ReadFile(dir / "prometheus.log");
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
}

}  // namespace
