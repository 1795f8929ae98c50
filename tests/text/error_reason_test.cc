#include "platform/text/error_reason.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ErrorReason, StartsTheSystemsMessageInLowerCase) {
  EXPECT_EQ(ErrorReason(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrorReason(EACCES), "permission denied");
  EXPECT_EQ(ErrorReason(EISDIR), "is a directory");
  EXPECT_EQ(ErrorReason(EREMOTEIO), "remote I/O error");
  EXPECT_EQ(ErrorReason(123456), "unknown error 123456");
}

TEST(ErrorReason, KeepsALeadingAcronym) {
  EXPECT_EQ(ErrorReason(std::string("Operation canceled")), "operation canceled");
  EXPECT_EQ(ErrorReason(std::string("RPC struct is bad")), "RPC struct is bad");
  EXPECT_EQ(ErrorReason(std::string("I/O error")), "I/O error");
  EXPECT_EQ(ErrorReason(std::string("end of file")), "end of file");
  EXPECT_EQ(ErrorReason(std::string("")), "");
}

}  // namespace
}  // namespace text
