#include "support/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace support {
namespace {

std::string openSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "handshake failed" : text;
}

std::string pemOf(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), certificate);
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsClient::TlsClient(int port, const TlsClientOptions& options)
    : ctx_(SSL_CTX_new(TLS_client_method())) {
  if (options.min_version) SSL_CTX_set_min_proto_version(ctx_, options.min_version);
  if (options.max_version) SSL_CTX_set_max_proto_version(ctx_, options.max_version);
  if (options.min_version && options.min_version < TLS1_2_VERSION) {
    // Lets this side offer the old protocols, so a refusal is the server's.
    SSL_CTX_set_security_level(ctx_, 0);
  }
  if (!options.ca_file.empty()) {
    SSL_CTX_load_verify_locations(ctx_, options.ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  if (!options.cert_file.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx_, options.cert_file.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx_, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1)) {
    error_ = openSslErrors();
    return;
  }
  fd_ = Connect(port);
  if (fd_ < 0) {
    error_ = "cannot connect";
    return;
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  SSL_set_tlsext_host_name(ssl_, "localhost");
  if (SSL_connect(ssl_) != 1) {
    error_ = openSslErrors();
    return;
  }
  connected_ = true;
}

TlsClient::~TlsClient() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
  SSL_CTX_free(ctx_);
}

std::string TlsClient::PeerCertificate() const {
  if (!ssl_) return "";
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (!certificate) return "";
  std::string pem = pemOf(certificate);
  X509_free(certificate);
  return pem;
}

std::string TlsClient::Version() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

bool TlsClient::Send(std::string_view bytes) {
  if (!connected_) return false;
  while (!bytes.empty()) {
    int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool TlsClient::fill() {
  if (!connected_) return false;
  char chunk[16384];
  int got = SSL_read(ssl_, chunk, sizeof chunk);
  if (got <= 0) {
    // With TLS 1.3 a refused client certificate shows only here.
    error_ = openSslErrors();
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<Reply> TlsClient::Read() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Reply reply = ParseReply(buffer_.substr(0, end + 4), /*head=*/true);
  buffer_.erase(0, end + 4);
  std::size_t length = std::stoul(reply.Header("content-length").value_or("0"));
  while (buffer_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

std::optional<Reply> TlsClient::Get(const std::string& target,
                                    const std::vector<std::string>& headers) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  if (!Send(request + "\r\n")) return std::nullopt;
  return Read();
}

std::string ClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_connect(ssl);  // wants the server's answer, which never comes
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

std::string CertificateOf(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return "";
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!certificate) return "";
  std::string pem = pemOf(certificate);
  X509_free(certificate);
  return pem;
}

}  // namespace support
