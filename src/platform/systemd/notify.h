// Notify: telling the service manager that started the process how it is doing (sd_notify).
#pragma once

#include <string_view>

#include "utils/error.h"

namespace systemd {

// Sends `state`, assignments of the notification protocol one per line
// ("READY=1\nSTATUS=Serving"), to the service manager named by
// NOTIFY_SOCKET. Does nothing and succeeds when NOTIFY_SOCKET is unset: the
// process was not started by systemd, or by a unit that listens to no
// notifications. Fails with "sd_notify: <reason>" when the message cannot
// be sent. Safe to call from any thread.
[[nodiscard]] utils::Status Notify(std::string_view state);

// Reports that start-up, or a reload, is done, with `status` as the
// one-line text systemctl status shows.
[[nodiscard]] utils::Status NotifyReady(std::string_view status);

// Reports that a reload has begun; NotifyReady must follow when it ends,
// whether it succeeded or not.
[[nodiscard]] utils::Status NotifyReloading(std::string_view status);

// Reports that the stop has begun.
[[nodiscard]] utils::Status NotifyStopping(std::string_view status);

}  // namespace systemd
