/*
 * Turns the YAML text of a web configuration into a checked WebConfig. ReadWebConfig reads the
 * file and hands its text to DecodeWebConfig, which goes over one node tree several times: to find
 * unknown keys, to decode typed fields into raw structs, and to read headers and users straight
 * from the nodes. Faults found after parsing gather in one Problems object, and a config comes
 * back only when that stays empty. Last, ReadWebConfig builds a TLS context and drops it, so that
 * an unusable certificate or key already fails the reading.
 */
#include "platform/web/web_config.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "platform/text/ascii.h"
#include "platform/text/error_reason.h"
#include "platform/text/quote.h"
#include "platform/web/bcrypt.h"
#include "platform/web/cipher_suites.h"
#include "platform/web/tls_context.h"
#include "platform/yaml/parse.h"
#include "platform/yaml/record.h"
#include "platform/yaml/scalar.h"

namespace web {
namespace {

// The fields of tls_server_config as written, before they are checked.
struct RawTls {
  // Paths stand here as written, not yet resolved against the configuration's directory. The
  // checks take an empty text as a setting that was not given.
  std::string cert_file, key_file, cert, key;
  std::string client_auth_type, client_ca_file;
  std::vector<std::string> client_allowed_sans;
  // Still names such as "TLS12"; checkProtocol turns them into OpenSSL's version numbers.
  std::string min_version, max_version;
  std::vector<std::string> cipher_suites, curve_preferences;
  bool prefer_server_cipher_suites = true;
};

// Holds http2 alone, since the section's headers are read from the nodes.
struct RawHttp {
  bool http2 = true;
};

// Binds everything but the two mappings of free keys (headers and
// basic_auth_users), which the Record cannot hold; they are read from the
// node tree directly.
yaml::Record bindTls(RawTls& tls) {
  // Decoding writes into the fields bound here, so `tls` must outlive the returned record.
  yaml::Record record("web.TLSConfig");
  record.Text("cert_file", tls.cert_file)
      .Text("key_file", tls.key_file)
      .Text("cert", tls.cert)
      .Text("key", tls.key)
      .Text("client_auth_type", tls.client_auth_type)
      .Text("client_ca_file", tls.client_ca_file)
      .TextList("client_allowed_sans", tls.client_allowed_sans)
      .Text("min_version", tls.min_version)
      .Text("max_version", tls.max_version)
      .TextList("cipher_suites", tls.cipher_suites)
      .TextList("curve_preferences", tls.curve_preferences)
      .Bool("prefer_server_cipher_suites", tls.prefer_server_cipher_suites);
  return record;
}

// Binds the keys FindUnknown must know. `headers` and `basic_auth_users`
// are bound as texts only so that their free keys are not walked as
// unknown ones; decoding never uses this record.
yaml::Record bindKnown(RawTls& tls, RawHttp& http, std::string& scratch) {
  yaml::Record http_record("web.HTTPConfig");
  http_record.Bool("http2", http.http2).Text("headers", scratch);
  yaml::Record record("web.Config");
  record.Nested("tls_server_config", bindTls(tls))
      .Nested("http_server_config", std::move(http_record))
      .Text("basic_auth_users", scratch);
  return record;
}

// The record that decoding fills. It shares bindTls with bindKnown, but every other key is named
// in both: one added only here would be reported as unknown, and one added only to bindKnown would
// be accepted and never filled.
yaml::Record bindDecoded(RawTls& tls, RawHttp& http) {
  yaml::Record http_record("web.HTTPConfig");
  http_record.Bool("http2", http.http2);
  yaml::Record record("web.Config");
  record.Nested("tls_server_config", bindTls(tls))
      .Nested("http_server_config", std::move(http_record));
  return record;
}

// Null comes in two forms, a node of that kind and a scalar that resolves to null, and the callers
// treat both as a setting not given.
bool isNull(const yaml::Node& node) {
  return node.kind == yaml::Kind::kNull ||
         (node.kind == yaml::Kind::kScalar && yaml::Resolve(node) == yaml::ScalarType::kNull);
}

// A "<<" that carries a tag is an ordinary key, not a merge.
bool isMergeKey(const yaml::Node& key) {
  return key.kind == yaml::Kind::kScalar && key.value == "<<" && key.tag.empty();
}

// Calls `visit` with each key and value of the mapping `node` in the order
// decoding assigns them, merges ("<<") included, so that a later entry
// overrides an earlier one as it does in every record.
template <typename Visit>
void forEachEntry(const yaml::Node& node, const Visit& visit, int depth = 0) {
  // Anything but a mapping has no entries, so a merge of a plain scalar adds nothing. The depth
  // bound ends the recursion through nested merges.
  if (node.kind != yaml::Kind::kMapping || depth > yaml::kMaxNestingDepth) return;
  // Keys and values alternate: items[0] is a key and items[1] its value. The bound on i + 1 keeps
  // an odd last item from being read as a key without a value.
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const yaml::Node& key = *node.items[i];
    const yaml::Node& value = *node.items[i + 1];
    // A merge is expanded where its "<<" stands, and the "<<" itself never reaches `visit`. For
    // {<<: {http2: true}, http2: false} the visits are true, then false, so a caller that keeps
    // the last one ends with false.
    if (isMergeKey(key)) {
      if (value.kind == yaml::Kind::kSequence) {
        for (const auto& item : value.items) forEachEntry(*item, visit, depth + 1);
      } else {
        forEachEntry(value, visit, depth + 1);
      }
      continue;
    }
    visit(key, value);
  }
}

// Returns the value the mapping `node` assigns to `key` last, or null.
const yaml::Node* findValue(const yaml::Node* node, std::string_view key) {
  // Taking null lets lookups be chained: a key sought in a section that is absent is simply absent
  // too.
  if (node == nullptr) return nullptr;
  const yaml::Node* found = nullptr;
  forEachEntry(*node, [&](const yaml::Node& k, const yaml::Node& value) {
    // There is no early exit, because the last entry visited is the one that counts. The pointer
    // leads into the node tree and is valid only as long as the tree is.
    if (k.kind == yaml::Kind::kScalar && k.value == key) found = &value;
  });
  return found;
}

// Problems collects the faults of one file, each naming its key, so an
// operator sees them all at once.
class Problems {
 public:
  // Records a fault of `key`, with the line of `node` when there is one.
  void Add(std::string_view key, const yaml::Node* node, std::string_view problem) {
    if (node != nullptr && node->line > 0) {
      lines_.push_back(fmt::format("{} (line {}): {}", key, node->line, problem));
    } else {
      lines_.push_back(fmt::format("{}: {}", key, problem));
    }
  }
  // Takes a finished text, for unknown keys and type errors, which bring their own wording.
  void AddLine(std::string line) { lines_.push_back(std::move(line)); }
  bool empty() const { return lines_.empty(); }
  // Joins the faults with "; " in the order they were added. Meant for a list that is not empty;
  // otherwise the error would have no text.
  utils::Error ToError() const {
    std::string text;
    for (const auto& line : lines_) {
      if (!text.empty()) text += "; ";
      text += line;
    }
    return utils::Error(std::move(text));
  }

 private:
  std::vector<std::string> lines_;
};

// OpenSSL's numbers rise with the version, from 0x0301 for TLS 1.0 to 0x0304 for TLS 1.3, and
// checkProtocol relies on that when it compares the bounds.
std::optional<int> tlsVersion(std::string_view name) {
  if (name == "TLS10") return TLS1_VERSION;
  if (name == "TLS11") return TLS1_1_VERSION;
  if (name == "TLS12") return TLS1_2_VERSION;
  if (name == "TLS13") return TLS1_3_VERSION;
  return std::nullopt;
}

// Must match the names that setCiphersAndGroups in tls_context.cc maps to OpenSSL's groups: one
// added only here would pass this check and fail when the context is built.
constexpr std::string_view kCurves[] = {"CurveP256", "CurveP384", "CurveP521", "X25519"};

// An empty name means the key was not given and asks for no client certificate; nullopt is left
// for a name that is misspelt, and case counts.
std::optional<ClientAuth> clientAuth(std::string_view name) {
  if (name.empty() || name == "NoClientCert") return ClientAuth::kNoClientCert;
  if (name == "RequestClientCert") return ClientAuth::kRequestClientCert;
  if (name == "RequireAnyClientCert") return ClientAuth::kRequireAnyClientCert;
  if (name == "VerifyClientCertIfGiven") return ClientAuth::kVerifyClientCertIfGiven;
  if (name == "RequireAndVerifyClientCert") return ClientAuth::kRequireAndVerifyClientCert;
  return std::nullopt;
}

// With dir "/etc/app", "tls/cert.pem" becomes "/etc/app/tls/cert.pem" and "/srv/cert.pem" stays as
// it is. An empty path must stay empty: joined, it would name the directory, and later checks
// would take the file as given.
std::string resolvePath(const std::string& path, const std::string& dir) {
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
  return (std::filesystem::path(dir) / path).string();
}

// Adds a fault of the tls_server_config key `name`, at the line of its value.
void addTls(Problems& problems, const yaml::Node* node, std::string_view name,
            std::string_view problem) {
  problems.Add(fmt::format("tls_server_config.{}", name), findValue(node, name), problem);
}

// Checks that one certificate and one key are given, each in one form.
void checkPair(const RawTls& raw, const yaml::Node* node, Problems& problems) {
  // Giving both forms is a fault of its own but still counts as given below, so cert and cert_file
  // together without any key yield two faults.
  if (!raw.cert.empty() && !raw.cert_file.empty()) {
    problems.Add("tls_server_config", node, "cert and cert_file are both given; give one");
  }
  if (!raw.key.empty() && !raw.key_file.empty()) {
    problems.Add("tls_server_config", node, "key and key_file are both given; give one");
  }
  const bool has_cert = !raw.cert.empty() || !raw.cert_file.empty();
  const bool has_key = !raw.key.empty() || !raw.key_file.empty();
  if (has_cert && !has_key) {
    problems.Add("tls_server_config", node, "a certificate is given without its key");
  }
  if (has_key && !has_cert) {
    problems.Add("tls_server_config", node, "a key is given without its certificate");
  }
}

// Sets only tls.client_auth. It reads tls.client_ca_file and tls.client_allowed_sans, so checkTls
// must fill those before the call.
void checkClientAuth(const RawTls& raw, const yaml::Node* node, TlsServerConfig& tls,
                     Problems& problems) {
  if (auto mode = clientAuth(raw.client_auth_type)) {
    tls.client_auth = *mode;
  } else {
    // tls.client_auth keeps its default after an unknown mode, and the checks below go on with
    // that value, so one misspelt mode may bring further faults.
    addTls(problems, node, "client_auth_type",
           fmt::format("unknown mode {}; use NoClientCert, RequestClientCert, "
                       "RequireAnyClientCert, VerifyClientCertIfGiven or "
                       "RequireAndVerifyClientCert",
                       text::Quote(raw.client_auth_type)));
  }
  // The modes that take any certificate are left out, as they work without a CA to verify against.
  const bool verifies = tls.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                        tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  if (verifies && tls.client_ca_file.empty()) {
    addTls(
        problems, node, "client_auth_type",
        fmt::format("{} needs client_ca_file to verify certificates with", raw.client_auth_type));
  }
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNoClientCert) {
    addTls(problems, node, "client_ca_file",
           "a client CA is given but client_auth_type asks for no client certificate");
  }
  // The list is checked on a certificate the client sends. Under a mode that lets a client send
  // none, such a client would get in without meeting the list at all.
  if (!tls.client_allowed_sans.empty() && tls.client_auth != ClientAuth::kRequireAnyClientCert &&
      tls.client_auth != ClientAuth::kRequireAndVerifyClientCert) {
    addTls(problems, node, "client_allowed_sans",
           "needs client_auth_type RequireAnyClientCert or RequireAndVerifyClientCert, "
           "which make every client send a certificate");
  }
}

void checkProtocol(const RawTls& raw, const yaml::Node* node, TlsServerConfig& tls,
                   Problems& problems) {
  // An empty or unknown name leaves `version` at its default; only the unknown one is a fault.
  const auto read_version = [&](std::string_view name, const std::string& written, int& version) {
    if (written.empty()) return;
    if (auto number = tlsVersion(written)) {
      version = *number;
    } else {
      addTls(problems, node, name,
             fmt::format("unknown TLS version {}; use TLS10, TLS11, TLS12 or TLS13",
                         text::Quote(written)));
    }
  };
  read_version("min_version", raw.min_version, tls.min_version);
  read_version("max_version", raw.max_version, tls.max_version);
  // A maximum of 0 means no upper bound to OpenSSL, so it is not compared. With min_version TLS13
  // and max_version TLS12, 0x0304 is above 0x0303 and the pair is refused. The "TLS12" in the
  // message stands for the default minimum and must change along with it.
  if (tls.max_version != 0 && tls.min_version > tls.max_version) {
    addTls(problems, node, "max_version",
           fmt::format("{} is below min_version {}", raw.max_version,
                       raw.min_version.empty() ? "TLS12" : raw.min_version));
  }
  for (const auto& suite : raw.cipher_suites) {
    if (OpensslCipherName(suite)) continue;
    // The line reported is that of the list's value, so the message has to name the suite.
    addTls(
        problems, node, "cipher_suites",
        IsTls13Suite(suite)
            ? fmt::format("{} is a TLS 1.3 suite, and TLS 1.3's suites are not configurable", suite)
            : fmt::format("unknown cipher suite {}", text::Quote(suite)));
  }
  // The IANA names are kept, and MakeTlsContext translates them. Bad names are copied too, but
  // their recorded faults keep this config from being returned.
  tls.cipher_suites = raw.cipher_suites;
  for (const auto& curve : raw.curve_preferences) {
    bool known = false;
    for (const auto name : kCurves) known = known || name == curve;
    if (!known) {
      addTls(problems, node, "curve_preferences",
             fmt::format("unknown curve {}; use CurveP256, CurveP384, CurveP521 or X25519",
                         text::Quote(curve)));
    }
  }
  tls.curve_preferences = raw.curve_preferences;
}

void checkTls(const RawTls& raw, const yaml::Node* node, const std::string& dir, WebConfig& config,
              Problems& problems) {
  // Works on the raw texts, while the checks further down need the resolved paths in `tls`.
  checkPair(raw, node, problems);
  TlsServerConfig tls;
  tls.cert_file = resolvePath(raw.cert_file, dir);
  tls.key_file = resolvePath(raw.key_file, dir);
  tls.cert = raw.cert;
  tls.key = raw.key;
  tls.client_ca_file = resolvePath(raw.client_ca_file, dir);
  tls.client_allowed_sans = raw.client_allowed_sans;
  tls.prefer_server_cipher_suites = raw.prefer_server_cipher_suites;
  checkClientAuth(raw, node, tls, problems);
  checkProtocol(raw, node, tls, problems);

  const bool has_cert = !raw.cert.empty() || !raw.cert_file.empty();
  const bool has_key = !raw.key.empty() || !raw.key_file.empty();
  // With only one of the two given, checkPair has already recorded a fault, so what is stored
  // below is never returned.
  if (!has_cert && !has_key) {
    // Without a certificate the server speaks plain HTTP; a demand for
    // client certificates could then never be met, so it is refused
    // rather than dropped.
    if (tls.client_auth != ClientAuth::kNoClientCert || !tls.client_allowed_sans.empty()) {
      problems.Add("tls_server_config", node,
                   "client certificates are asked for, but no server certificate is given "
                   "(cert_file and key_file)");
    }
    // config.tls stays unset, and ReadWebConfig then builds no TLS context. The checks above have
    // run by now, so a misspelt version is reported even in a section without a certificate.
    return;
  }
  // Only settings that name a file are listed, under their resolved paths; inline texts add
  // nothing. The pointers lead into `tls`, so this must come before the move below.
  for (const auto* file : {&tls.cert_file, &tls.key_file, &tls.client_ca_file}) {
    if (!file->empty()) config.files.push_back(*file);
  }
  config.tls = std::move(tls);
}

// The headers the toolkit lets a configuration set, and the values each
// takes when it restricts them.
struct AllowedHeader {
  std::string_view name;
  std::vector<std::string_view> values;  // empty: any value
};
const AllowedHeader kAllowedHeaders[] = {
    {"Content-Security-Policy", {}},         {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}}, {"X-XSS-Protection", {}},
    {"Strict-Transport-Security", {}},
};

// Carriage return and line feed matter most here, since with them a value could end its header
// line and begin another. Tab and bytes from 0x80 up pass. The cast is needed because a signed
// char of 0xC3 is negative and would count as below 0x20.
bool fitsHeaderValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

void readHeaders(const yaml::Node& node, WebConfig& config, Problems& problems) {
  if (isNull(node)) return;
  if (node.kind != yaml::Kind::kMapping) {
    problems.Add("http_server_config.headers", &node,
                 "must be a mapping of header names to values");
    return;
  }
  // A return inside the visitor skips just this entry, so the remaining headers are still checked
  // and their faults reported as well.
  forEachEntry(node, [&](const yaml::Node& key, const yaml::Node& value) {
    const std::string path = "http_server_config.headers." + text::EscapeControls(key.value);
    const AllowedHeader* allowed = nullptr;
    for (const auto& header : kAllowedHeaders) {
      if (key.kind == yaml::Kind::kScalar && text::EqualFoldAscii(header.name, key.value)) {
        allowed = &header;
      }
    }
    if (allowed == nullptr) {
      problems.Add(path, &key,
                   "this header cannot be set; the headers that can are Content-Security-Policy, "
                   "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection and "
                   "Strict-Transport-Security");
      return;
    }
    if (value.kind != yaml::Kind::kScalar && !isNull(value)) {
      problems.Add(path, &value, "the value must be a string");
      return;
    }
    const std::string text_value = isNull(value) ? std::string() : value.value;
    if (!fitsHeaderValue(text_value)) {
      problems.Add(path, &value, "the value holds a control character");
      return;
    }
    // An empty value is not held against the list, because it unsets the header. For
    // X-Frame-Options "DENY" fits, as case is ignored, while "allow" is refused with "use deny or
    // sameorigin".
    if (!allowed->values.empty() && !text_value.empty()) {
      bool fits = false;
      for (const auto candidate : allowed->values) {
        fits = fits || text::EqualFoldAscii(candidate, text_value);
      }
      if (!fits) {
        std::string expected;
        for (const auto candidate : allowed->values) {
          expected += (expected.empty() ? "" : " or ") + std::string(candidate);
        }
        problems.Add(
            path, &value,
            fmt::format("{} is not a value it takes; use {}", text::Quote(text_value), expected));
        return;
      }
    }
    // A blank value leaves the header unset, and a later entry overrides an
    // earlier one for the same header.
    std::erase_if(config.headers, [&](const auto& entry) {
      return text::EqualFoldAscii(entry.first, allowed->name);
    });
    // The name is stored in the table's spelling and the value as written: "x-frame-options: DENY"
    // becomes X-Frame-Options with DENY.
    if (!text_value.empty()) config.headers.emplace_back(allowed->name, text_value);
  });
}

// A null section leaves config.users empty, and BasicAuth lets every request pass when it has no
// users. That is why a bad entry is a fault that rejects the file rather than one that is skipped.
void readUsers(const yaml::Node& node, WebConfig& config, Problems& problems) {
  if (isNull(node)) return;
  if (node.kind != yaml::Kind::kMapping) {
    problems.Add("basic_auth_users", &node, "must be a mapping of user names to bcrypt hashes");
    return;
  }
  forEachEntry(node, [&](const yaml::Node& key, const yaml::Node& value) {
    if (key.kind != yaml::Kind::kScalar) {
      problems.Add("basic_auth_users", &key, "a user name must be a string");
      return;
    }
    const std::string path = "basic_auth_users." + text::EscapeControls(key.value);
    // Basic authentication splits its credentials at the first colon, so a
    // name holding one could never sign in.
    if (key.value.find(':') != std::string::npos) {
      problems.Add(path, &key, "a user name cannot hold \":\"");
      return;
    }
    // The hash itself is never repeated in a message: it is as good as a
    // password to whoever can run bcrypt long enough.
    if (value.kind != yaml::Kind::kScalar || !BcryptCost(value.value)) {
      problems.Add(path, &value,
                   "the password hash is not bcrypt ($2a$, $2b$ or $2y$, a cost and 53 "
                   "characters)");
      return;
    }
    // Assignment lets a later entry replace the hash that an earlier or merged one gave for the
    // same name.
    config.users[key.value] = value.value;
  });
}

// The keys the toolkit knows but this service cannot honour, each with the
// reason given instead of "unknown key".
std::optional<std::string_view> unhonoured(std::string_view path) {
  // Compares the full dotted path that FindUnknown reports. It is asked only about keys missing
  // from bindKnown, so binding one of these there would silence its message.
  if (path == "tls_server_config.client_ca") {
    return "an inline client CA is not supported; name a file with client_ca_file";
  }
  if (path == "rate_limit") {
    return "not supported here; limit requests with --use_ratelimit and its rate_limit_ options";
  }
  return std::nullopt;
}

}  // namespace

utils::Result<WebConfig> DecodeWebConfig(std::string_view contents, const std::string& dir) {
  // A text that does not parse fails at once with the parser's error alone, since there is no tree
  // to check further.
  auto root = yaml::ParseFirstDocument(contents);
  if (!root) return utils::Unexpected(root.error());
  WebConfig config;
  // A text without a document is no error and gives WebConfig's defaults.
  if (!*root) return config;

  Problems problems;
  {
    RawTls scratch_tls;
    RawHttp scratch_http;
    std::string scratch;
    std::vector<yaml::UnknownKey> unknown;
    // This binding serves only to tell known keys from unknown ones; the scratch values are thrown
    // away at the end of the block.
    bindKnown(scratch_tls, scratch_http, scratch).FindUnknown(**root, unknown);
    for (const auto& key : unknown) {
      if (auto reason = unhonoured(key.path)) {
        problems.AddLine(fmt::format("{} (line {}): {}", key.path, key.line, *reason));
      } else {
        problems.AddLine(fmt::format("unknown key {} (line {})", text::Quote(key.path), key.line));
      }
    }
  }

  RawTls tls;
  RawHttp http;
  yaml::TypeErrors errors;
  // Type errors are collected rather than ending the decoding, so the checks below still run and
  // can add their own faults.
  bindDecoded(tls, http).Decode(**root, errors);
  if (!errors.empty()) problems.AddLine(errors.ToStatus().error().message());

  const yaml::Node* tls_node = findValue(root->get(), "tls_server_config");
  // Both default to true, which a null value (or a null section) must
  // keep, though the records empty a field on null.
  const auto given = [](const yaml::Node* node) { return node != nullptr && !isNull(*node); };
  // Must come before checkTls, which copies the flag into the config.
  if (!given(findValue(tls_node, "prefer_server_cipher_suites"))) {
    tls.prefer_server_cipher_suites = true;
  }
  // An absent or null section skips the checks and leaves config.tls unset.
  if (tls_node != nullptr && !isNull(*tls_node)) checkTls(tls, tls_node, dir, config, problems);
  const yaml::Node* http_node = findValue(root->get(), "http_server_config");
  config.http2 = given(findValue(http_node, "http2")) ? http.http2 : true;
  if (const auto* headers = findValue(http_node, "headers")) {
    readHeaders(*headers, config, problems);
  }
  if (const auto* users = findValue(root->get(), "basic_auth_users")) {
    readUsers(*users, config, problems);
  }
  // Checked only after every section has been read, so that one error carries the faults of them
  // all.
  if (!problems.empty()) return utils::Unexpected(problems.ToError());
  return config;
}

utils::Result<WebConfig> ReadWebConfig(const std::string& path) {
  // Read with stdio, whose read errors show: a stream would read a
  // directory as an empty file, and an empty file means plain HTTP.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return utils::MakeError("open {}: {}", path, text::ErrorReason(errno));
  std::string contents;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) return utils::MakeError("read {}: {}", path, text::ErrorReason(error));
  // For a bare name such as "web.yml" this is empty, and resolvePath then leaves relative paths to
  // the process's working directory.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  auto config = DecodeWebConfig(contents, dir);
  if (!config) return utils::Unexpected(config.error().Wrap(path + ": "));
  // The configuration's own path comes first, ahead of any certificate, key and client CA files,
  // and is listed even when there are none.
  config->files.insert(config->files.begin(), path);
  if (config->tls) {
    // The context is a trial and is dropped at the end of the block. It finds what decoding
    // cannot: files that do not open, a key that does not match its certificate, and settings
    // OpenSSL refuses.
    auto context = MakeTlsContext(*config->tls);
    if (!context) return utils::Unexpected(context.error().Wrap(path + ": "));
  }
  return config;
}

}  // namespace web
