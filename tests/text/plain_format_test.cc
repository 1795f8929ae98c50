#include "platform/text/plain_format.h"

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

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

// Formats through PlainFormatTo after some text already in the buffer,
// which must stay as it is whichever way the format goes.
template <typename... Args>
std::string plain(std::string_view format, const Args&... args) {
  fmt::memory_buffer out;
  out.append(std::string_view("kept|"));
  PlainFormatTo(out, format, fmt::make_format_args(args...));
  return fmt::to_string(out);
}

template <typename... Args>
std::string byFmt(std::string_view format, const Args&... args) {
  return "kept|" + fmt::vformat(format, fmt::make_format_args(args...));
}

template <typename... Args>
void expectSameAsFmt(std::string_view format, const Args&... args) {
  EXPECT_EQ(plain(format, args...), byFmt(format, args...)) << "format: " << format;
}

TEST(PlainFormatTo, WritesWhatFmtWrites) {
  const std::string owned = "owned";
  const char* c_string = "c string";
  // Fields it writes itself.
  expectSameAsFmt("");
  expectSameAsFmt("no fields at all");
  expectSameAsFmt("{}", 0);
  expectSameAsFmt("scrape of {} targets finished in {} ms", 3, 1234567);
  expectSameAsFmt("{}{}{}{}", INT_MIN, INT_MAX, UINT_MAX, -1);
  expectSameAsFmt("{} {} {}", INT64_MIN, INT64_MAX, UINT64_MAX);
  expectSameAsFmt("{} {} {}", static_cast<short>(-7), static_cast<unsigned char>(200), 5L);
  expectSameAsFmt("[{}] [{}] [{}] [{}]", std::string_view("view"), owned, c_string, "");
  expectSameAsFmt("[{}]", std::string_view());
  expectSameAsFmt("\xc3\xa9t\xc3\xa9 {} \xe2\x9c\x93", std::string_view("\xc3\xa9"));
  // Fields it leaves to fmt, alone and after fields it has written.
  expectSameAsFmt("{{}} {} }}{{", 1);
  expectSameAsFmt("{} {:>6} {}", 1, 2, 3);
  expectSameAsFmt("{1} {0}", "a", "b");
  expectSameAsFmt("{} {:.3f} {}", 1, 2.5, "x");
  expectSameAsFmt("{} and {}", 0.1, 1e300);
  expectSameAsFmt("{} {} {}", true, 'c', 1.5f);
  expectSameAsFmt("{} at {}", Point{1, -2}, static_cast<const void*>(nullptr));
  expectSameAsFmt("{} then {}", "text", Point{3, 4});
  // Messages around the size it writes itself, and beyond it.
  for (const std::size_t size : {250u, 255u, 256u, 257u, 1000u}) {
    const std::string long_text(size, 'x');
    expectSameAsFmt("{}", long_text);
    expectSameAsFmt("{}{}", long_text, 123456);
    expectSameAsFmt(long_text + "{}", 7);
  }
}

TEST(PlainFormatTo, FindsBracesAtEveryPlaceInAWord) {
  // Text is scanned eight bytes at a time: a brace at each place, after
  // bytes that differ from a brace by one bit or a borrow.
  const std::string near_braces = "yz|~\x7f\xfb\xfd{";
  for (std::size_t at = 0; at <= 17; ++at) {
    std::string before;
    for (std::size_t i = 0; i < at; ++i) before += near_braces[i % (near_braces.size() - 1)];
    expectSameAsFmt(before + "{}" + near_braces + "}" + before, 42, 7);
    expectSameAsFmt(before + "}}" + before + "{}", 42);
    expectSameAsFmt(before, 42);
  }
}

TEST(PlainFormatTo, LeavesMalformedFormatsToFmt) {
  // The compile-time check keeps these out of the logger, but a format
  // given at run time gets fmt's own verdict.
  for (const std::string_view format : {"{", "{} {", "}", "{}}", "{:"}) {
    fmt::memory_buffer out;
    EXPECT_THROW(PlainFormatTo(out, format, fmt::make_format_args(1, 2)), fmt::format_error)
        << format;
  }
}

}  // namespace
}  // namespace text
