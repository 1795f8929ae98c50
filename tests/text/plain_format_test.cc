#include "platform/text/plain_format.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace text {
namespace {

struct Point {
  int x;
  int y;
};

}  // namespace
}  // namespace text

template <>
struct fmt::formatter<text::Point> : fmt::formatter<std::string_view> {
  auto format(const text::Point& p, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "({}, {})", p.x, p.y);
  }
};

namespace text {
namespace {

// Formats through PlainFormat with `room` bytes; nothing when the format
// is not plain or PlainFormat leaves the message to fmt.
template <typename... Args>
std::optional<std::string> plain(std::size_t room, std::string_view format, const Args&... args) {
  const auto fields = FindPlainFields<sizeof...(Args)>(format);
  if (!fields.plain) return std::nullopt;
  std::vector<char> out(room);
  const char* end =
      PlainFormat(out.data(), room, format, fields.at, fmt::make_format_args(args...));
  if (end == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(out.data()), end);
}

template <typename... Args>
void expectSameAsFmt(std::string_view format, const Args&... args) {
  EXPECT_EQ(plain(256, format, args...), fmt::vformat(format, fmt::make_format_args(args...)))
      << "format: " << format;
}

template <typename... Args>
void expectLeftToFmt(std::size_t room, std::string_view format, const Args&... args) {
  EXPECT_EQ(plain(room, format, args...), std::nullopt) << "format: " << format;
}

TEST(FindPlainFields, FindsEachPlainFieldAndNothingElse) {
  constexpr auto found = FindPlainFields<2>("scrape of {} targets finished in {} ms");
  static_assert(found.plain && found.at[0] == 10 && found.at[1] == 33);
  static_assert(FindPlainFields<0>("").plain && FindPlainFields<0>("no fields").plain);
  static_assert(FindPlainFields<3>("{}{}{}").at[2] == 4);
  // Fields of any other kind, escapes, stray braces and miscounts.
  for (const std::string_view format :
       {"{", "}", "{} {", "{}}", "{:}", "{0}", "{:>6}", "{{}}", "}}{{", "{} {} {}", "{}"}) {
    EXPECT_FALSE(FindPlainFields<2>(format).plain) << format;
  }
  EXPECT_FALSE(FindPlainFields<1>("text").plain);
  EXPECT_FALSE(FindPlainFields<1>(std::string(70000, 'x') + "{}").plain);
}

TEST(PlainFormat, WritesWhatFmtWrites) {
  const std::string owned = "owned";
  const char* c_string = "c string";
  char mutable_text[] = "mutable";
  expectSameAsFmt("");
  expectSameAsFmt("no fields at all");
  expectSameAsFmt("{}", 0);
  expectSameAsFmt("scrape of {} targets finished in {} ms", 3, 1234567);
  expectSameAsFmt("{}{}{}{}", INT_MIN, INT_MAX, UINT_MAX, -1);
  expectSameAsFmt("{} {} {}", INT64_MIN, INT64_MAX, UINT64_MAX);
  // Every count of digits, at each end.
  for (std::uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    expectSameAsFmt("{} {} {}", power - 1, power, power * 10 - 1);
  }
  expectSameAsFmt("{}", UINT64_MAX);
  expectSameAsFmt("{} {} {}", static_cast<short>(-7), static_cast<unsigned char>(200), 5L);
  expectSameAsFmt("{} {}", static_cast<signed char>(-128), static_cast<std::uint16_t>(65535));
  expectSameAsFmt("[{}] [{}] [{}] [{}] [{}]", std::string_view("view"), owned, c_string, "",
                  static_cast<char*>(mutable_text));
  expectSameAsFmt("[{}]", std::string_view());
  expectSameAsFmt("\xc3\xa9t\xc3\xa9 {} \xe2\x9c\x93", std::string_view("\xc3\xa9"));
  // Pieces of every length around the sizes the copy moves at once.
  for (std::size_t size = 0; size <= 33; ++size) {
    std::string piece;
    for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + i % 26);
    expectSameAsFmt(piece + "{}" + piece, piece);
    expectSameAsFmt(piece);
  }
}

TEST(PlainFormat, LeavesOtherArgumentsAndTextsThatDoNotFitToFmt) {
  expectLeftToFmt(256, "{} and {}", 0.1, 1e300);
  expectLeftToFmt(256, "{} {} {}", true, 'c', 1.5f);
  expectLeftToFmt(256, "{} at {}", Point{1, -2}, static_cast<const void*>(nullptr));
  expectLeftToFmt(256, "{} then {}", "text", Point{3, 4});
  expectLeftToFmt(256, "{}", static_cast<const char*>(nullptr));
  // A text or a number takes its own size.
  const std::string text(250, 'x');
  EXPECT_EQ(plain(250, "{}", text), text);
  expectLeftToFmt(249, "{}", text);
  EXPECT_EQ(plain(250, text), text);
  expectLeftToFmt(249, text);
  EXPECT_EQ(plain(3, "{}{}", -1, 7), "-17");
  expectLeftToFmt(2, "{}{}", -1, 7);
}

}  // namespace
}  // namespace text
