// A TLS client over loopback for tests: chosen CA, client certificate and protocol versions.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"

namespace support {

struct TlsClientOptions {
  std::string ca_file;                   // the server is verified against it; empty: not verified
  std::string cert_file, key_file;       // the client's certificate, when given
  int min_version = 0, max_version = 0;  // OpenSSL's protocol numbers; 0: its default
};

// TlsClient is one TLS connection to 127.0.0.1:port, handshaken in the
// constructor. Reads give up after thirty seconds. Not thread-safe.
class TlsClient {
 public:
  TlsClient(int port, const TlsClientOptions& options);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Returns true once the handshake has succeeded.
  bool connected() const { return connected_; }
  // Returns OpenSSL's reasons when the handshake failed.
  const std::string& error() const { return error_; }
  // Returns the server's certificate as PEM; empty before a handshake.
  std::string PeerCertificate() const;
  // Returns the protocol agreed, such as "TLSv1.3".
  std::string Version() const;

  // Sends all of `bytes`; returns false when the connection has gone.
  bool Send(std::string_view bytes);
  // Reads one answer framed by its Content-Length; nothing when the
  // connection closes or fails first.
  std::optional<Reply> Read();
  // Sends a GET of `target` with `headers` (whole lines) and reads the answer.
  std::optional<Reply> Get(const std::string& target, const std::vector<std::string>& headers = {});

 private:
  bool fill();

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string error_;
  std::string buffer_;
};

// Returns the first flight of a TLS client, its ClientHello, as the bytes
// that would go on the wire.
std::string ClientHello();

// Returns the PEM text of the certificate file at `path` (its first certificate).
std::string CertificateOf(const std::string& path);

}  // namespace support
