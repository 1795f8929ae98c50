// Fuzzes the decoding of the configuration file through the service's own
// records: the common configuration from a text, and the settings through
// a file as start-up reads them; and the naming of unknown keys.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "logger/logger.h"
#include "platform/prom/validity.h"
#include "platform/yaml/decode.h"
#include "platform/yaml/record.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool isSyntaxError(const utils::Status& status) {
  return !status && status.error().message().starts_with("yaml: line ");
}

// Returns more than the last line the parser can count in `contents`: it
// breaks lines at CR, LF, NEL, LS and PS, whose encodings hold these bytes.
int lineBound(std::string_view contents) {
  auto breaks = std::count_if(contents.begin(), contents.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\n' || byte == '\r' || byte == 0x85 || byte == 0xA8 || byte == 0xA9;
  });
  return static_cast<int>(breaks) + 2;
}

// Names the unknown keys of `contents` through a record with a nested
// section, and checks them against the decoding without them.
void checkUnknownKeys(std::string_view contents, const utils::Status& status) {
  std::string level;
  std::int64_t port = 0;
  yaml::Record log("fuzz.Log");
  log.Text("level", level);
  yaml::Record record("fuzz.Config");
  record.Nested("log", std::move(log)).Int64("port", port);
  std::vector<yaml::UnknownKey> unknown;
  auto named = yaml::DecodeText(contents, record, record, unknown);
  // Whether a text parses, and how it fails, does not depend on the record.
  if (isSyntaxError(named) != isSyntaxError(status) ||
      (isSyntaxError(named) && named.error().message() != status.error().message())) {
    fail("naming unknown keys parsed differently", std::string(contents));
  }
  if (isSyntaxError(named) && !unknown.empty()) fail("a syntax error named keys", unknown[0].path);
  int bound = lineBound(contents);
  for (const auto& key : unknown) {
    if (key.line < 1 || key.line > bound) fail("an unknown key's line is out of range", key.path);
  }
}

// The configuration file as start-up opens it: a real file with a path.
const std::string& filePath(int& fd) {
  static int memfd = ::memfd_create("echolark-config", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd);
  fd = memfd;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::Init(nullptr, "warn");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view contents(reinterpret_cast<const char*>(data), size);

  exporter::Config config;
  auto status = exporter::DecodeConfig(contents, config);
  if (isSyntaxError(status) && config != exporter::Config()) {
    fail("a syntax error assigned fields", status.error().message());
  }
  // The document alone decides the fields it names, so decoding it again
  // over its own result changes nothing.
  exporter::Config again = config;
  auto status_again = exporter::DecodeConfig(contents, again);
  if (again != config) fail("a second decoding changed the configuration", std::string(contents));
  if (status.has_value() != status_again.has_value() ||
      (!status && status.error().message() != status_again.error().message())) {
    fail("a second decoding reported differently", std::string(contents));
  }
  checkUnknownKeys(contents, status);
  // Labels are kept only for listed targets, and only under names that
  // every Prometheus takes and that do not hide "target".
  for (const auto& [target, labels] : config.FpingTargetLabels) {
    if (std::find(config.FpingTargets.begin(), config.FpingTargets.end(), target) ==
        config.FpingTargets.end()) {
      fail("labels kept for a target not listed", target);
    }
    if (labels.empty()) fail("an empty label set kept", target);
    for (const auto& [name, value] : labels) {
      if (!prom::IsValidLegacyLabelName(name) || name == "target" || name.starts_with("__")) {
        fail("a label name kept that may not be used", name);
      }
    }
  }

  int fd = -1;
  const std::string& path = filePath(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    fail("cannot write the configuration file", path);
  }
  config::Settings settings;
  auto unpacked = exporter::Unpack(path, settings);
  // Read as a stream or as a whole text, a document parses the same.
  if (isSyntaxError(status) &&
      (unpacked || unpacked.error().message() != status.error().message())) {
    fail("the file and the text read differently", status.error().message());
  }
  if (isSyntaxError(unpacked) &&
      (status || status.error().message() != unpacked.error().message())) {
    fail("the file and the text read differently", unpacked.error().message());
  }
  if (isSyntaxError(unpacked) && settings != config::Settings()) {
    fail("a syntax error assigned settings", unpacked.error().message());
  }
  return 0;
}
