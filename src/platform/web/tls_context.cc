#include "platform/web/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/text/error_reason.h"
#include "platform/web/cipher_suites.h"

namespace web {
namespace {

namespace ssl = boost::asio::ssl;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// Returns the reason of OpenSSL's first queued error, the cause, and clears its queue,
// so the next step's failure is not blamed on this one. Reasons name what
// went wrong ("no start line"), never the bytes read.
std::string takeSslError() {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown error";
}

// A key protected by a passphrase would make OpenSSL ask for it on the
// terminal; the service has none to give, so loading such a key fails.
int noPassphrase(char*, int, int, void*) { return 0; }

// Opens the PEM text of a file setting (`path`) or an inline one (`inline_pem`).
utils::Result<Bio> openPem(std::string_view what, const std::string& path,
                           const std::string& inline_pem) {
  if (path.empty()) {
    Bio bio(BIO_new_mem_buf(inline_pem.data(), static_cast<int>(inline_pem.size())));
    if (!bio) return utils::MakeError("{}: out of memory", what);
    return bio;
  }
  // fopen first, so that a missing file reads as the system says it.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return utils::MakeError("{}: open {}: {}", what, path, text::ErrorReason(errno));
  Bio bio(BIO_new_fp(file, BIO_CLOSE));
  if (!bio) {
    std::fclose(file);
    return utils::MakeError("{}: out of memory", what);
  }
  return bio;
}

std::string describe(std::string_view what, const std::string& path) {
  return path.empty() ? std::string(what) : fmt::format("{} {}", what, path);
}

utils::Status loadCertificate(SSL_CTX* ctx, const TlsServerConfig& config, Cert& leaf) {
  const std::string what =
      describe(config.cert_file.empty() ? "cert" : "cert_file", config.cert_file);
  auto bio =
      openPem(config.cert_file.empty() ? "cert" : "cert_file", config.cert_file, config.cert);
  if (!bio) return utils::Unexpected(bio.error());
  ERR_clear_error();
  leaf.reset(PEM_read_bio_X509_AUX(bio->get(), nullptr, noPassphrase, nullptr));
  if (!leaf) return utils::MakeError("{}: no certificate in PEM form ({})", what, takeSslError());
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
    return utils::MakeError("{}: the certificate cannot be used ({})", what, takeSslError());
  }
  // The rest of the text is the chain up to the CA, sent with the leaf.
  SSL_CTX_clear_chain_certs(ctx);
  while (true) {
    Cert next(PEM_read_bio_X509(bio->get(), nullptr, noPassphrase, nullptr));
    if (!next) break;
    if (SSL_CTX_add0_chain_cert(ctx, next.get()) != 1) {
      return utils::MakeError("{}: a chain certificate cannot be used ({})", what, takeSslError());
    }
    // The context holds the certificate now; the pointer lets go of it.
    static_cast<void>(next.release());
  }
  // Running out of certificates ends the chain; any other fault is bad PEM.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    return utils::MakeError("{}: bad PEM in the chain ({})", what, takeSslError());
  }
  ERR_clear_error();
  return utils::Ok();
}

utils::Status loadKey(SSL_CTX* ctx, const TlsServerConfig& config, const Cert& leaf) {
  // The inline key is a secret: its messages say "key" and nothing of it.
  const std::string what = describe(config.key_file.empty() ? "key" : "key_file", config.key_file);
  auto bio = openPem(config.key_file.empty() ? "key" : "key_file", config.key_file, config.key);
  if (!bio) return utils::Unexpected(bio.error());
  ERR_clear_error();
  Key key(PEM_read_bio_PrivateKey(bio->get(), nullptr, noPassphrase, nullptr));
  if (!key) {
    // OpenSSL's reason here ("unsupported") tells an operator less than this.
    ERR_clear_error();
    return utils::MakeError("{}: no private key in PEM form, or one locked by a passphrase", what);
  }
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return utils::MakeError("{}: the key does not match the certificate", what);
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return utils::MakeError("{}: the key cannot be used ({})", what, takeSslError());
  }
  return utils::Ok();
}

utils::Status setCiphersAndGroups(SSL_CTX* ctx, const TlsServerConfig& config) {
  if (!config.cipher_suites.empty()) {
    std::string list;
    for (const auto& suite : config.cipher_suites) {
      auto name = OpensslCipherName(suite);
      if (!name) return utils::MakeError("cipher_suites: unknown cipher suite {}", suite);
      if (!list.empty()) list += ':';
      list += *name;
    }
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) {
      return utils::MakeError("cipher_suites: OpenSSL offers none of them ({})", takeSslError());
    }
  }
  if (!config.curve_preferences.empty()) {
    std::string list;
    for (const auto& curve : config.curve_preferences) {
      std::string_view group;
      if (curve == "CurveP256") group = "P-256";
      if (curve == "CurveP384") group = "P-384";
      if (curve == "CurveP521") group = "P-521";
      if (curve == "X25519") group = "X25519";
      if (group.empty()) return utils::MakeError("curve_preferences: unknown curve {}", curve);
      if (!list.empty()) list += ':';
      list += group;
    }
    if (SSL_CTX_set1_groups_list(ctx, list.c_str()) != 1) {
      return utils::MakeError("curve_preferences: OpenSSL offers none of them ({})",
                              takeSslError());
    }
  }
  return utils::Ok();
}

// Returns true when one of the certificate's subject alternative names
// (DNS, IP, email or URI) is written exactly as one of `allowed`.
bool hasAllowedSan(X509* cert, const std::vector<std::string>& allowed) {
  Names names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    std::string text;
    switch (name->type) {
      case GEN_DNS:
      case GEN_EMAIL:
      case GEN_URI: {
        const ASN1_IA5STRING* ia5 = name->d.ia5;
        text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ia5)),
                    static_cast<std::size_t>(ASN1_STRING_length(ia5)));
        break;
      }
      case GEN_IPADD: {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        const int length = ASN1_STRING_length(ip);
        char buffer[INET6_ADDRSTRLEN] = {};
        const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
        if (family != 0 &&
            inet_ntop(family, ASN1_STRING_get0_data(ip), buffer, sizeof(buffer)) != nullptr) {
          text = buffer;
        }
        break;
      }
      default:
        continue;
    }
    if (text.empty()) continue;
    for (const auto& entry : allowed) {
      if (entry == text) return true;
    }
  }
  return false;
}

utils::Status setClientAuth(ssl::context& context, const TlsServerConfig& config) {
  SSL_CTX* ctx = context.native_handle();
  int mode = SSL_VERIFY_NONE;
  // RequestClientCert and RequireAnyClientCert take whatever certificate
  // comes, as the toolkit's modes of those names do.
  bool trust_any = false;
  switch (config.client_auth) {
    case ClientAuth::kNoClientCert:
      break;
    case ClientAuth::kRequestClientCert:
      mode = SSL_VERIFY_PEER;
      trust_any = true;
      break;
    case ClientAuth::kRequireAnyClientCert:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      trust_any = true;
      break;
    case ClientAuth::kVerifyClientCertIfGiven:
      mode = SSL_VERIFY_PEER;
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
  }
  if (mode == SSL_VERIFY_NONE) return utils::Ok();
  if (!config.client_ca_file.empty()) {
    const std::string what = describe("client_ca_file", config.client_ca_file);
    std::FILE* probe = std::fopen(config.client_ca_file.c_str(), "rb");
    if (probe == nullptr) {
      return utils::MakeError("client_ca_file: open {}: {}", config.client_ca_file,
                              text::ErrorReason(errno));
    }
    std::fclose(probe);
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(ctx, config.client_ca_file.c_str(), nullptr) != 1) {
      return utils::MakeError("{}: no CA certificate in PEM form ({})", what, takeSslError());
    }
    // The CA names go out in the certificate request, so a client with
    // several certificates picks one this server trusts.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.client_ca_file.c_str());
    if (names == nullptr) {
      return utils::MakeError("{}: no CA certificate in PEM form ({})", what, takeSslError());
    }
    SSL_CTX_set_client_CA_list(ctx, names);
  } else if (!trust_any) {
    return utils::MakeError("client_auth_type: verifying client certificates needs client_ca_file");
  }
  // Sessions resumed under a verifying mode need an id context of the server's own.
  static constexpr unsigned char kSessionContext[] = "echolark";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext) - 1);
  context.set_verify_mode(mode);
  boost::system::error_code error;
  context.set_verify_callback(
      [trust_any, allowed = config.client_allowed_sans](bool preverified,
                                                        ssl::verify_context& verify) {
        X509_STORE_CTX* store = verify.native_handle();
        if (!preverified && !trust_any) return false;
        if (trust_any) X509_STORE_CTX_set_error(store, X509_V_OK);
        if (X509_STORE_CTX_get_error_depth(store) != 0 || allowed.empty()) return true;
        if (hasAllowedSan(X509_STORE_CTX_get_current_cert(store), allowed)) return true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
      },
      error);
  if (error) return utils::MakeError("client_auth_type: {}", error.message());
  return utils::Ok();
}

}  // namespace

utils::Result<std::shared_ptr<ssl::context>> MakeTlsContext(const TlsServerConfig& config) {
  SSL_CTX* native = SSL_CTX_new(TLS_server_method());
  if (native == nullptr) return utils::MakeError("TLS: cannot make a context ({})", takeSslError());
  // The Asio context owns the native one from here on, and frees it.
  auto context = std::make_shared<ssl::context>(native);
  SSL_CTX_set_default_passwd_cb(native, noPassphrase);

  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (config.prefer_server_cipher_suites)
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(native, config.min_version) != 1 ||
      SSL_CTX_set_max_proto_version(native, config.max_version) != 1) {
    return utils::MakeError("min_version/max_version: OpenSSL refuses them ({})", takeSslError());
  }
  // OpenSSL 3 refuses TLS 1.0 and 1.1 at every security level above 0; a
  // configuration that asks for them gets them, as it would from the toolkit.
  if (config.min_version != 0 && config.min_version < TLS1_2_VERSION) {
    SSL_CTX_set_security_level(native, 0);
  }

  Cert leaf;
  if (auto status = loadCertificate(native, config, leaf); !status) {
    return utils::Unexpected(status.error());
  }
  if (auto status = loadKey(native, config, leaf); !status)
    return utils::Unexpected(status.error());
  if (auto status = setCiphersAndGroups(native, config); !status) {
    return utils::Unexpected(status.error());
  }
  if (auto status = setClientAuth(*context, config); !status) {
    return utils::Unexpected(status.error());
  }
  return context;
}

}  // namespace web
