#include "platform/systemd/notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/text/error_reason.h"

namespace systemd {
namespace {

// Returns the STATUS assignment for `text`: the protocol ends an
// assignment at a line break, so breaks inside the text become blanks.
std::string statusLine(std::string_view text) {
  std::string line = "STATUS=";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

}  // namespace

utils::Status Notify(std::string_view state) {
  const std::string message(state);
  // The socket stays in the environment: later states go the same way,
  // and the unit takes notifications from the main process alone, so the
  // probes that inherit it cannot speak for the service.
  const int sent = ::sd_notify(0, message.c_str());
  if (sent < 0) return utils::MakeError("sd_notify: {}", text::ErrorReason(-sent));
  return utils::Ok();
}

utils::Status NotifyReady(std::string_view status) {
  return Notify("READY=1\n" + statusLine(status));
}

utils::Status NotifyReloading(std::string_view status) {
  // Service managers from systemd 253 on match a reload to its signal by
  // this time (Type=notify-reload); older ones ignore the assignment.
  return Notify(fmt::format("RELOADING=1\nMONOTONIC_USEC={}\n{}", monotonicMicroseconds(),
                            statusLine(status)));
}

utils::Status NotifyStopping(std::string_view status) {
  return Notify("STOPPING=1\n" + statusLine(status));
}

}  // namespace systemd
