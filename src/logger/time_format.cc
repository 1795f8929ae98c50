#include "logger/time_format.h"

#include <time.h>

#include <cstdint>

#include <fmt/format.h>

namespace logger {

std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

void AppendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point time,
                       std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto shifted = time_point_cast<nanoseconds>(time) + offset;
  const auto day = floor<days>(shifted);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(shifted) - day};
  const auto fraction = (shifted - floor<seconds>(shifted)).count();

  auto it = std::back_inserter(out);
  fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (fraction != 0) {
    char digits[9];
    auto value = static_cast<std::uint32_t>(fraction);
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    std::size_t length = 9;
    while (digits[length - 1] == '0') --length;
    out.push_back('.');
    out.append(digits, length);
  }
  const auto offset_minutes = duration_cast<minutes>(offset).count();
  if (offset_minutes == 0) {
    out.push_back('Z');
    return;
  }
  const char sign = offset_minutes < 0 ? '-' : '+';
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  fmt::format_to(it, "{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

}  // namespace logger
