#include "server/web_access.h"

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/web/web_config.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(ExampleWebConfig, DecodesAsShipped) {
  const std::string example = std::string(ECHOLARK_TESTDATA) + "/../../examples/web.yml";
  auto config = web::DecodeWebConfig(support::ReadFile(example), "/etc/echolark");
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->cert_file, "/etc/echolark/tls/echolark.crt");
}

class WebAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "tls");
    std::string error;
    ASSERT_TRUE(support::MakeTlsFiles(dir_ / "tls", files_, error)) << error;
    support::WriteFile(web_, "tls_server_config:\n  cert_file: " + files_.server_cert +
                                 "\n  key_file: " + files_.server_key + "\n");
    auto access = NewWebAccess(web_);
    ASSERT_TRUE(access) << access.error().message();
    access_ = *access;
  }

  // Puts the contents of `from` at `to` in one step, as a rotation should.
  static void replace(const std::string& from, const std::string& to) {
    support::WriteFile(to + ".new", support::ReadFile(from));
    ASSERT_EQ(::rename((to + ".new").c_str(), to.c_str()), 0);
  }

  support::TempDir dir_;
  support::TlsFiles files_;
  std::string web_ = dir_ / "web.yml";
  std::shared_ptr<WebAccess> access_;
};

TEST_F(WebAccessTest, LooksAtTheFilesAtMostOnceASecond) {
  const auto start = std::chrono::steady_clock::now();
  const auto first = access_->TlsContext(start);
  ASSERT_NE(first, nullptr);

  // A finished rotation of certificate and key: new CA, new pair.
  std::filesystem::create_directory(dir_ / "next");
  support::TlsFiles next;
  std::string error;
  ASSERT_TRUE(support::MakeTlsFiles(dir_ / "next", next, error)) << error;
  replace(next.server_cert, files_.server_cert);
  replace(next.server_key, files_.server_key);

  EXPECT_EQ(access_->TlsContext(start + 500ms), first);
  const auto rotated = access_->TlsContext(start + 1s);
  EXPECT_NE(rotated, first);
  // Unchanged files leave the context as it is.
  EXPECT_EQ(access_->TlsContext(start + 3s), rotated);
}

TEST_F(WebAccessTest, KeepsTheRunningVersionUntilTheFilesAgreeAgain) {
  const auto start = std::chrono::steady_clock::now();
  const auto first = access_->TlsContext(start);
  const std::string key = support::ReadFile(files_.server_key);
  // Half a rotation: a key of no certificate beside the certificate.
  replace(files_.unmatched_key, files_.server_key);
  EXPECT_EQ(access_->TlsContext(start + 1s), first);
  EXPECT_THAT(access_->Reload().error().message(),
              HasSubstr("the key does not match the certificate"));
  EXPECT_EQ(access_->TlsContext(start + 2s), first);
  // The rotation finished: the files agree and are taken up.
  support::WriteFile(dir_ / "key.pem", key);
  replace(dir_ / "key.pem", files_.server_key);
  EXPECT_NE(access_->TlsContext(start + 3s), first);
}

TEST_F(WebAccessTest, RefusesToSwitchSchemeAtReload) {
  support::WriteFile(web_, "");
  EXPECT_THAT(access_->Reload().error().message(),
              HasSubstr("serving http instead of https needs a restart"));
  EXPECT_TRUE(access_->ServesTls());
}

}  // namespace
}  // namespace server
