#include "utils/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/text/error_reason.h"

namespace utils {
namespace {

// The self-pipe: the handler may only do async-signal-safe work, so it
// hands the signal number to the waiting thread through a pipe. The pipe
// holds the queue; its first byte is the one signal that is handled. A
// zero byte, which no signal writes, asks the waiting thread to return.
int signal_pipe[2] = {-1, -1};
constexpr unsigned char kStopByte = 0;

extern "C" void OnSignal(int number) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(number);
  // A full pipe only drops signals after the first, which are ignored anyway.
  [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

const char* SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGHUP:
      return "hangup";
    default:
      return "unknown signal";
  }
}

}  // namespace

Status NotifySignals() {
  static std::once_flag installed;
  static Status status = Ok();
  std::call_once(installed, [] {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      status = MakeError("signal handling unavailable: {}", text::ErrorReason(errno));
      return;
    }
    // Reads block; only the handler's writes must never block.
    ::fcntl(signal_pipe[0], F_SETFL, 0);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
  });
  return status;
}

void HandleSignals(std::function<void(std::string_view signal)> exit,
                   const std::function<void()>& reload) {
  if (!NotifySignals()) return;

  unsigned char byte = 0;
  for (;;) {
    ssize_t n;
    do {
      n = ::read(signal_pipe[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || byte == kStopByte) return;
    if (byte != SIGHUP) break;
    if (reload) reload();
  }

  static std::once_flag once;
  std::call_once(once, exit, SignalName(byte));
}

void StopHandlingSignals() {
  if (signal_pipe[1] < 0) return;
  unsigned char byte = kStopByte;
  [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace utils
