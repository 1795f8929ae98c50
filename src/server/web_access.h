// WebAccess: the web configuration in force, its TLS context and basic authentication.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/gate.h"
#include "platform/http/tls.h"
#include "platform/web/basic_auth.h"
#include "platform/web/web_config.h"
#include "utils/error.h"
#include "utils/mutex.h"

namespace server {

// FileStamp is what tells that a file has changed: a file that cannot be
// looked at has inode 0.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileStamp& other) const;
};

// WebSnapshot is one version of the web configuration, ready to serve.
struct WebSnapshot {
  web::WebConfig config;
  std::shared_ptr<http::asio::ssl::context> tls;  // null: plain HTTP
  std::shared_ptr<const web::BasicAuth> auth;
  // Of config.files, each taken before the file was read, so that a change
  // made while it was read shows at the next check.
  std::vector<FileStamp> stamps;
};

// WebAccess holds what one web configuration file decides about every
// connection: TLS or plain HTTP, and who may send requests. The file, the
// certificate, key and client CA it names are read together into one
// immutable snapshot; a new version replaces the snapshot whole, and a
// version that cannot be used leaves the running one in force.
//
// Thread safety: every method may be called from any thread at any time;
// connections already open keep the TLS context they began with.
class WebAccess : public std::enable_shared_from_this<WebAccess> {
 public:
  // Puts `first`, read from `path`, in force; NewWebAccess reads it.
  WebAccess(std::string path, std::shared_ptr<const WebSnapshot> first);
  ~WebAccess();
  WebAccess(const WebAccess&) = delete;
  WebAccess& operator=(const WebAccess&) = delete;

  // Returns the TLS context for a connection accepted at `now`, or null for
  // plain HTTP. At most once a second it compares the files of the snapshot
  // with what is on disk (modification time, size, inode) and reads them
  // again when one has changed; a version that fails is logged once and the
  // running one kept, and the check runs again a second later.
  std::shared_ptr<http::asio::ssl::context> TlsContext(std::chrono::steady_clock::time_point now);

  // Reads the file and what it names again and, when all of it is sound,
  // puts it in force for the connections and requests that follow. Fails,
  // changing nothing, with the reason (which never holds a key, a hash or a
  // password); a version that would switch between TLS and plain HTTP, or
  // turn basic authentication off, fails too: those need a restart.
  [[nodiscard]] utils::Status Reload();

  // Returns the source the HTTP server asks for each connection's context;
  // it holds a reference to this record.
  http::TlsSource Source();

  // Returns the gate every request passes: basic authentication when the
  // snapshot in force has users (else everyone passes), a 401 with
  // "WWW-Authenticate: Basic" and no detail for a refusal, and the headers
  // of http_server_config on every response. Those headers are the ones
  // read at start-up: the gate is fixed when the server is built. The
  // gate holds a reference to this record.
  std::shared_ptr<const http::Gate> Gate();

  // Returns the path given at start-up.
  const std::string& Path() const { return path_; }
  // Returns whether the snapshot in force serves TLS.
  bool ServesTls() const;

 private:
  std::shared_ptr<const WebSnapshot> snapshot() const;
  // Reads the files and puts the new version in force; fails changing nothing.
  utils::Status reload() REQUIRES(reloadMu_);
  // Reads the files again when one differs from the snapshot in force;
  // logs the outcome, a failure once per state of the files.
  void reloadIfChanged();

  const std::string path_;
  // Serialises reads of the files, so that a reload and a change seen at
  // accept never race to put their versions in force.
  utils::Mutex reloadMu_;
  // Stamps of the files of the last version that failed, so that a broken
  // rotation is logged once, not once a second.
  std::vector<FileStamp> failedStamps_ GUARDED_BY(reloadMu_);
  mutable utils::Mutex mu_;
  std::shared_ptr<const WebSnapshot> current_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point nextCheck_ GUARDED_BY(mu_);
};

// Reads the web configuration file at `path` with everything it names.
// Fails with "invalid web configuration: <reason>". Logs at info, once, that
// HTTP/2 is not offered when the file asks for it.
[[nodiscard]] utils::Result<std::shared_ptr<WebAccess>> NewWebAccess(const std::string& path);

// Checks the web configuration file at `path` as NewWebAccess would,
// without logging; for --check_config.
[[nodiscard]] utils::Status CheckWebConfig(const std::string& path);

}  // namespace server
