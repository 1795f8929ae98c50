// SelfUsage: what the running process uses (CPU, memory, descriptors) and when it started.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace process {

// SelfUsage is one reading of the process's own use of the machine, in the
// units of Prometheus's standard process metrics.
struct SelfUsage {
  double cpu_seconds = 0;         // user and system time of all threads
  double resident_bytes = 0;      // resident set size
  double virtual_bytes = 0;       // size of the address space
  double open_fds = 0;            // open descriptors, the one reading them included
  double max_fds = 0;             // soft limit of open files (+Inf when unlimited)
  double start_time_seconds = 0;  // start, in seconds since the Unix epoch
};

// Reads the process's usage from /proc/self (stat, fd) and /proc/stat (the
// boot time), and its limit of open files. Fails with "<operation>
// <path>: <reason>" when a file cannot be read, or "<path>: unexpected
// format" when one does not read as the kernel writes it. A few small
// reads, no allocation beyond them; thread-safe.
[[nodiscard]] utils::Result<SelfUsage> ReadSelfUsage();

// Returns the usage that the texts of /proc/self/stat (`stat`) and of
// /proc/stat (`boot`) give, with the machine's clock ticks per second and
// page size; the descriptor fields are left at 0. Fails with
// "/proc/self/stat: unexpected format" or "/proc/stat: no btime line".
[[nodiscard]] utils::Result<SelfUsage> ParseSelfStat(std::string_view stat, std::string_view boot,
                                                     long ticks_per_second, long page_size);

}  // namespace process
