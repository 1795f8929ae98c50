#include "support/tls_files.h"

#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/run_tool.h"

namespace support {
namespace {

bool run(const std::vector<std::string>& argv, std::string& error) {
  const ToolResult result = RunTool(argv, "");
  if (result.status == 0) return true;
  error = argv.front() + " " + argv[1] + ": " + result.out + result.err;
  return false;
}

bool makeKey(const std::string& path, std::string& error) {
  return run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-out", path},
             error);
}

// Signs a certificate for `key` with the CA, or with `key` itself.
bool makeCert(const TlsFiles& files, const std::string& dir, const std::string& name,
              const std::string& key, const std::string& subject, std::string_view extensions,
              bool self_signed, std::string& error) {
  const std::string ext = dir + "/" + name + ".ext", csr = dir + "/" + name + ".csr",
                    cert = dir + "/" + name + ".pem";
  WriteFile(ext, extensions);
  std::vector<std::string> sign = {"openssl", "x509",     "-req", "-in",  csr, "-days",
                                   "1",       "-extfile", ext,    "-out", cert};
  if (self_signed) {
    sign.insert(sign.end(), {"-signkey", key});
  } else {
    sign.insert(sign.end(), {"-CA", files.ca_cert, "-CAkey", files.ca_key, "-CAcreateserial"});
  }
  return run({"openssl", "req", "-new", "-key", key, "-subj", subject, "-out", csr}, error) &&
         run(sign, error);
}

constexpr std::string_view kClientSans =
    "subjectAltName=DNS:client.test,IP:127.0.0.2,email:ops@client.test,"
    "URI:spiffe://client.test/scraper\nextendedKeyUsage=clientAuth\n";

}  // namespace

bool MakeTlsFiles(const std::string& dir, TlsFiles& files, std::string& error) {
  files.ca_cert = dir + "/ca.pem";
  files.ca_key = dir + "/ca.key";
  files.server_cert = dir + "/server.pem";
  files.server_key = dir + "/server.key";
  files.server_chain = dir + "/server-chain.pem";
  files.client_cert = dir + "/client.pem";
  files.client_key = dir + "/client.key";
  files.rogue_cert = dir + "/rogue.pem";
  files.rogue_key = dir + "/rogue.key";
  files.other_client_cert = dir + "/other.pem";
  files.other_client_key = dir + "/other.key";
  files.unmatched_key = dir + "/unmatched.key";
  files.garbage = dir + "/garbage.pem";

  const bool made =
      makeKey(files.ca_key, error) &&
      makeCert(files, dir, "ca", files.ca_key, "/CN=echolark test CA",
               "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n", true,
               error) &&
      makeKey(files.server_key, error) &&
      makeCert(files, dir, "server", files.server_key, "/CN=localhost",
               "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth\n",
               false, error) &&
      makeKey(files.client_key, error) &&
      makeCert(files, dir, "client", files.client_key, "/CN=client.test", kClientSans, false,
               error) &&
      makeKey(files.rogue_key, error) &&
      makeCert(files, dir, "rogue", files.rogue_key, "/CN=client.test", kClientSans, true, error) &&
      makeKey(files.other_client_key, error) &&
      makeCert(files, dir, "other", files.other_client_key, "/CN=other.test",
               "subjectAltName=DNS:other.test\nextendedKeyUsage=clientAuth\n", false, error) &&
      makeKey(files.unmatched_key, error);
  if (!made) return false;
  WriteFile(files.server_chain, ReadFile(files.server_cert) + ReadFile(files.ca_cert));
  WriteFile(files.garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n");
  return true;
}

}  // namespace support
