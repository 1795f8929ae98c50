#include "server/web_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "logger/logger.h"
#include "platform/web/tls_context.h"

namespace server {
namespace {

// Certificates are rotated by hand or by a timer, not many times a second:
// a stat of each file once a second sees a rotation soon enough and keeps
// the accept path free of system calls otherwise.
constexpr auto kCheckInterval = std::chrono::seconds(1);

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::vector<FileStamp> stampsOf(const std::vector<std::string>& files) {
  std::vector<FileStamp> stamps;
  stamps.reserve(files.size());
  for (const auto& file : files) stamps.push_back(stampOf(file));
  return stamps;
}

// Reads the file at `path` and everything it names into a snapshot.
utils::Result<std::shared_ptr<const WebSnapshot>> readSnapshot(const std::string& path) {
  // Taken before the read: a file written while it is read differs from
  // its stamp afterwards, so the half-written version does not stay.
  const FileStamp file_stamp = stampOf(path);
  auto config = web::ReadWebConfig(path);
  if (!config) return utils::Unexpected(config.error().Wrap("invalid web configuration: "));
  if (std::find(config->files.begin(), config->files.end(), path) == config->files.end()) {
    config->files.insert(config->files.begin(), path);
  }
  auto snapshot = std::make_shared<WebSnapshot>();
  for (const auto& file : config->files) {
    snapshot->stamps.push_back(file == path ? file_stamp : stampOf(file));
  }
  if (config->tls) {
    auto context = web::MakeTlsContext(*config->tls);
    if (!context) return utils::Unexpected(context.error().Wrap("invalid web configuration: "));
    snapshot->tls = std::move(*context);
  }
  snapshot->auth = std::make_shared<const web::BasicAuth>(config->users);
  snapshot->config = std::move(*config);
  return snapshot;
}

std::string_view schemeOf(const WebSnapshot& snapshot) { return snapshot.tls ? "https" : "http"; }

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

WebAccess::WebAccess(std::string path, std::shared_ptr<const WebSnapshot> first)
    : path_(std::move(path)), current_(std::move(first)) {}

WebAccess::~WebAccess() = default;

std::shared_ptr<const WebSnapshot> WebAccess::snapshot() const {
  utils::MutexLock lock(mu_);
  return current_;
}

bool WebAccess::ServesTls() const { return snapshot()->tls != nullptr; }

std::shared_ptr<http::asio::ssl::context> WebAccess::TlsContext(
    std::chrono::steady_clock::time_point now) {
  {
    utils::MutexLock lock(mu_);
    if (now < nextCheck_) return current_->tls;
    nextCheck_ = now + kCheckInterval;
  }
  // Runs on the accept path of one connection; reading the files again
  // costs a few milliseconds, and only when one of them has changed.
  reloadIfChanged();
  return snapshot()->tls;
}

void WebAccess::reloadIfChanged() {
  utils::MutexLock reloading(reloadMu_);
  const auto running = snapshot();
  auto stamps = stampsOf(running->config.files);
  if (stamps == running->stamps || stamps == failedStamps_) return;
  if (auto status = reload(); !status) {
    failedStamps_ = std::move(stamps);
    logger::Errorf("Web configuration {} changed, keeping the running version: {}", path_,
                   status.error());
    return;
  }
  logger::Infof("Web configuration {} changed: reloaded for new connections", path_);
}

utils::Status WebAccess::Reload() {
  utils::MutexLock reloading(reloadMu_);
  if (auto status = reload(); !status) return status;
  logger::Infof("Reloaded web configuration {} for new connections", path_);
  return utils::Ok();
}

utils::Status WebAccess::reload() {
  auto next = readSnapshot(path_);
  if (!next) return utils::Unexpected(next.error());
  const auto running = snapshot();
  // A file caught half-written, or emptied by mistake, must not open the
  // port: the scheme announced at start-up stays, and so do credentials.
  if (((*next)->tls != nullptr) != (running->tls != nullptr)) {
    return utils::MakeError(
        "invalid web configuration: {}: tls_server_config: serving {} instead of {} needs a "
        "restart",
        path_, schemeOf(**next), schemeOf(*running));
  }
  if (running->auth->Enabled() && !(*next)->auth->Enabled()) {
    return utils::MakeError(
        "invalid web configuration: {}: basic_auth_users: turning basic authentication off "
        "needs a restart",
        path_);
  }
  if ((*next)->config.headers != running->config.headers) {
    logger::Warnf(
        "Reload: http_server_config.headers of {} changed; they take effect at the next restart",
        path_);
  }
  failedStamps_.clear();
  utils::MutexLock lock(mu_);
  current_ = std::move(*next);
  return utils::Ok();
}

http::TlsSource WebAccess::Source() {
  return [self = shared_from_this()] { return self->TlsContext(std::chrono::steady_clock::now()); };
}

std::shared_ptr<const http::Gate> WebAccess::Gate() {
  auto gate = std::make_shared<http::Gate>();
  auto self = shared_from_this();
  gate->quick = [self](const http::Request& request) -> std::optional<bool> {
    const auto snapshot = self->snapshot();
    if (!snapshot->auth->Enabled()) return true;
    return snapshot->auth->CachedAllows(request.headers.Get("Authorization"));
  };
  gate->slow = [self](const http::Request& request) {
    const auto snapshot = self->snapshot();
    return !snapshot->auth->Enabled() ||
           snapshot->auth->Allows(request.headers.Get("Authorization"));
  };
  // No detail: a client learns nothing about which part was wrong.
  gate->refuse = [](http::ResponseWriter& writer, const http::Request&) {
    writer.Header().Set("WWW-Authenticate", "Basic");
    http::Error(writer, "Unauthorized", 401);
  };
  for (const auto& [name, value] : snapshot()->config.headers) gate->headers.Set(name, value);
  return gate;
}

utils::Result<std::shared_ptr<WebAccess>> NewWebAccess(const std::string& path) {
  auto first = readSnapshot(path);
  if (!first) return utils::Unexpected(first.error());
  if ((*first)->config.http2) {
    logger::Infof("Web configuration {}: http2 is accepted, but HTTP/2 is not offered", path);
  }
  return std::make_shared<WebAccess>(path, std::move(*first));
}

utils::Status CheckWebConfig(const std::string& path) {
  if (auto snapshot = readSnapshot(path); !snapshot) return utils::Unexpected(snapshot.error());
  return utils::Ok();
}

}  // namespace server
