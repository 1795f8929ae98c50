#include "logger/time_format.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "platform/text/digits.h"

namespace logger {

std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

namespace {

// Appends `value` as exactly `width` decimal digits; callers keep it in range.
void appendDigits(std::string& out, std::int64_t value, int width) {
  char digits[9];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Writes the fraction of a second as AppendRfc3339Nano writes it, a point
// and up to nine digits without trailing zeros, nothing when it is zero,
// at `at`, which has room for ten; returns the end. The digits go two at a
// time: this runs for every log line.
char* writeFraction(char* at, std::uint32_t fraction) {
  if (fraction == 0) return at;
  at[0] = '.';
  at[1] = static_cast<char>('0' + fraction / 100'000'000);
  const std::uint32_t low = fraction % 100'000'000;
  text::WriteTwoDigits(at + 2, low / 1'000'000);
  text::WriteTwoDigits(at + 4, low / 10'000 % 100);
  text::WriteTwoDigits(at + 6, low / 100 % 100);
  text::WriteTwoDigits(at + 8, low % 100);
  char* end = at + 10;
  while (end[-1] == '0') --end;
  return end;
}

void appendFraction(std::string& out, std::int64_t fraction) {
  char text[10];
  const char* end = writeFraction(text, static_cast<std::uint32_t>(fraction));
  out.append(text, static_cast<std::size_t>(end - text));
}

}  // namespace

void AppendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point time,
                       std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto shifted = time_point_cast<nanoseconds>(time) + offset;
  const auto day = floor<days>(shifted);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(shifted) - day};
  std::int64_t fraction = (shifted - floor<seconds>(shifted)).count();

  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else {
    appendDigits(out, year, 4);
  }
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  appendDigits(out, clock.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.minutes().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.seconds().count(), 2);
  appendFraction(out, fraction);
  const auto offset_minutes = duration_cast<minutes>(offset).count();
  if (offset_minutes == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset_minutes < 0 ? '-' : '+');
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  appendDigits(out, magnitude / 60, 2);
  out.push_back(':');
  appendDigits(out, magnitude % 60, 2);
}

void Rfc3339Writer::Append(std::string& out, std::chrono::system_clock::time_point time,
                           std::chrono::seconds offset) {
  char text[kMaxBytes];
  const char* end = Write(text, time, offset);
  out.append(text, static_cast<std::size_t>(end - text));
}

char* Rfc3339Writer::Write(char* at, std::chrono::system_clock::time_point time,
                           std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto nanos = time_point_cast<nanoseconds>(time);
  const auto second = floor<seconds>(nanos);
  if (second.time_since_epoch().count() != second_ || offset != offset_) {
    second_ = second.time_since_epoch().count();
    offset_ = offset;
    // A whole second has no fraction, so the text splits into clock and zone.
    std::string whole;
    AppendRfc3339Nano(whole, second, offset);
    zone_size_ = duration_cast<minutes>(offset).count() == 0 ? 1 : 6;
    clock_size_ = whole.size() - zone_size_;
    std::copy_n(whole.data(), clock_size_, clock_);
    std::copy_n(whole.data() + clock_size_, zone_size_, zone_);
  }
  std::memcpy(at, clock_, sizeof clock_);
  at = writeFraction(at + clock_size_, static_cast<std::uint32_t>((nanos - second).count()));
  std::memcpy(at, zone_, sizeof zone_);
  return at + zone_size_;
}

}  // namespace logger
