#include "server/probe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(ProbeTargets, TakesTheTargetParametersInOrder) {
  static const struct {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"target=127.0.0.1", {"127.0.0.1"}},
      {"target=127.0.0.2&target=127.0.0.1", {"127.0.0.2", "127.0.0.1"}},
      {"module=icmp&target=%3A%3A1&x=y", {"::1"}},
      {"target=router1&target=router1", {"router1", "router1"}},
      {"target=+router1", {" router1"}},  // judged trimmed, handed on as sent
  };
  for (const auto& c : cases) {
    auto got = ProbeTargets(c.query, 3);
    ASSERT_TRUE(got) << c.query << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.query;
  }
}

TEST(ProbeTargets, RefusesWithAOneLineReason) {
  static const struct {
    const char* query;
    std::int64_t max;
    const char* reason;
  } cases[] = {
      {"", 3, "no target: name one or more with target=<host>"},
      {"targets=127.0.0.1", 3, "no target: name one or more with target=<host>"},
      {"target=a&target=b&target=c&target=d", 3, "too many targets: 4 given, at most 3 allowed"},
      {"target=a", 0, "too many targets: 1 given, at most 0 allowed"},
      {"target=127.0.0.1&target=bad_name", 3, "invalid target: \"bad_name\""},
      {"target=", 3, "invalid target: \"\""},
      {"target=-f", 3, "invalid target: \"-f\""},
      {"target=a%0Ab", 3, "invalid target: \"a\\nb\""},
      {"target=%zz", 3, "invalid query: invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto got = ProbeTargets(c.query, c.max);
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().message(), c.reason) << c.query;
    EXPECT_EQ(got.error().message().find('\n'), std::string::npos);
  }
}

TEST(ValidateProbePath, RefusesPathsTakenOrUnroutable) {
  EXPECT_TRUE(ValidateProbePath("/probe", "/metrics"));
  EXPECT_TRUE(ValidateProbePath("/x/probe", "/metrics"));
  for (const char* bad :
       {"", "probe", "/", "/favicon.ico", "/metrics", "/-/healthy", "/-/ready", "/-/reload"}) {
    auto status = ValidateProbePath(bad, "/metrics");
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().message(),
              "invalid probe path \"" + std::string(bad) +
                  "\": it must begin with \"/\" and be neither the metrics path nor one of "
                  "\"/\", \"/favicon.ico\", \"/-/healthy\", \"/-/ready\", \"/-/reload\"");
  }
}

}  // namespace
}  // namespace server
