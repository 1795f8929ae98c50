// Certificates and keys for TLS tests, made on the spot with the openssl command line.
#pragma once

#include <string>

namespace support {

// TlsFiles names the PEM files MakeTlsFiles wrote. Keys are P-256, so making
// them takes a few milliseconds; certificates are valid for a day.
struct TlsFiles {
  std::string ca_cert, ca_key;          // the test CA
  std::string server_cert, server_key;  // signed by the CA: DNS:localhost, IP:127.0.0.1, IP:::1
  std::string server_chain;             // the server certificate followed by the CA's
  // Signed by the CA, with the SANs DNS:client.test, IP:127.0.0.2,
  // email:ops@client.test and URI:spiffe://client.test/scraper.
  std::string client_cert, client_key;
  // Self-signed with the same SANs as the client: no CA vouches for it.
  std::string rogue_cert, rogue_key;
  // Signed by the CA with the single SAN DNS:other.test.
  std::string other_client_cert, other_client_key;
  std::string unmatched_key;  // a key of no certificate above
  std::string garbage;        // a file that holds no PEM at all
};

// Writes the files into `dir` and returns their paths; on failure (no
// openssl, or a run that failed) returns false and `error` holds the
// tool's output.
bool MakeTlsFiles(const std::string& dir, TlsFiles& files, std::string& error);

}  // namespace support
