#include "logger/time_format.h"

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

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
  const std::int64_t fraction = (shifted - floor<seconds>(shifted)).count();

  auto it = std::back_inserter(out);
  fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (fraction != 0) {
    char digits[9];
    fmt::format_to(digits, "{:09}", fraction);
    std::size_t size = sizeof digits;
    while (digits[size - 1] == '0') --size;
    out.push_back('.');
    out.append(digits, size);
  }
  const auto offset_minutes = duration_cast<minutes>(offset).count();
  if (offset_minutes == 0) {
    out.push_back('Z');
    return;
  }
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  fmt::format_to(it, "{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                 magnitude % 60);
}

}  // namespace logger
