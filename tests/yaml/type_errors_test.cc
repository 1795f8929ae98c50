/*
 * Checks the wording of unmarshal failures, from shortening an offending value for display to
 * joining the collected errors into one status message.
 */
#include "platform/yaml/type_errors.h"

#include <gtest/gtest.h>

namespace yaml {
namespace {

TEST(QuoteValue, CutsFromElevenCharacters) {
  EXPECT_EQ(QuoteValue(""), "``");
  EXPECT_EQ(QuoteValue("abc"), "`abc`");
  EXPECT_EQ(QuoteValue("0123456789"), "`0123456789`");
  // Seven characters plus three dots make ten, the longest length shown uncut.
  EXPECT_EQ(QuoteValue("0123456789a"), "`0123456...`");
  // Counts characters, not bytes, and never splits one.
  EXPECT_EQ(QuoteValue("ééééééééé"), "`ééééééééé`");
  EXPECT_EQ(QuoteValue("ééééééééééé"), "`ééééééé...`");
}

TEST(TypeErrors, ListsEveryValueInOrder) {
  TypeErrors errors;
  // With nothing added, the status is a success.
  EXPECT_TRUE(errors.ToStatus());
  Node scalar;
  scalar.kind = Kind::kScalar;
  scalar.value = "abc";
  scalar.line = 3;
  Node seq;
  seq.kind = Kind::kSequence;
  seq.line = 7;
  errors.Add(scalar, "int64");
  // A sequence has no scalar text, so its message gives the tag without a quoted value.
  errors.Add(seq, "string");
  auto status = errors.ToStatus();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!str `abc` into int64\n"
            "  line 7: cannot unmarshal !!seq into string");
}

}  // namespace
}  // namespace yaml
