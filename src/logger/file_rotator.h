// FileRotator: the log file writer that rotates by size and age.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logger/clock.h"
#include "logger/logger.h"
#include "utils/error.h"

namespace logger {

// Files kept in all, the base file included: the base file and ".1" to ".4".
inline constexpr int kKeepFiles = 5;

// Reserve is asked before each line is written whether `length` more bytes
// fit at offset `end` of the open file `fd`. It returns 0 when they do or
// when it cannot tell, else the errno that a write running out of room would
// meet (ENOSPC, EDQUOT or EFBIG). Tests pass one of their own to play a
// full disk.
using Reserve = std::function<int(int fd, off_t end, std::size_t length)>;

// Reserves the room with fallocate, without changing the file's size, after
// checking the process's file-size limit. File systems that cannot reserve
// room count as having it; their writes are checked afterwards.
int ReserveRoom(int fd, off_t end, std::size_t length);

// FileRotator appends lines to a base file, opened at the first write.
// Before each write it rotates when the bytes counted exceed the maximum
// size or the file's period exceeds the maximum age (both strictly): ".4"
// is removed, ".3" to ".1" move up one number, the base file becomes ".1"
// and a fresh base file is created.
//
// A line goes into the file whole or not at all, so a crash never leaves
// part of one behind, and a base file found without a final line feed (cut
// by an earlier crash) gets one before the first new line. When a line
// finds no room (full disk, quota, file-size limit), the writer rotates a
// base file that holds anything and tries the line again in the fresh
// file, then, while the disk is still full, removes predecessors oldest
// first. Only the first line of a run of such failures finds the base file
// holding anything, so a disk that stays full costs no more files.
//
// A base path that names no regular file once its symbolic links are
// followed (a character device, a FIFO, a socket), or that names the
// process's own standard output or error (/dev/stdout, /dev/stderr), is a
// stream: lines are written to it as they come, and it is never rotated,
// renamed or created. Standard output and error are written through the
// process's own descriptor, which also reaches a socket (journald's) that
// cannot be opened again by name; another socket is connected to, as a
// stream or else for datagrams; a FIFO without a reader fails the write
// ("open <path>: no such device or address") instead of waiting for one.
// A stream that refuses a line is opened again for the next one, so a FIFO
// whose reader went away gets the next reader.
//
// Thread safety: none; the logger's lock serialises all calls.
class FileRotator final : public Writer {
 public:
  FileRotator(std::string base_path, std::int64_t max_size, std::chrono::nanoseconds max_age,
              std::shared_ptr<const Clock> clock, Reserve reserve);
  ~FileRotator() override;
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Opens or rotates the base file as needed and writes `bytes` to it.
  // Returns the bytes written, or the file operation's error ("open <path>:
  // <reason>", "rename <old> <new>: <reason>", "write <path>: no space left
  // on device", ...). When no base file could be opened, the next call
  // tries again. A failed write leaves the count unchanged and no partial
  // line behind.
  utils::Result<std::size_t> Write(std::string_view bytes) override;

  // Closes the base file if one is open; returns the close's failure, if any.
  utils::Status Close();

  // Returns the bytes counted in the current base file.
  std::int64_t size() const { return size_; }

 private:
  utils::Status setupCurrent();
  // Opens the stream at the base path, which stat described as `info`.
  utils::Status openStream(const struct stat& info);
  bool shouldRotate() const;
  utils::Status rotate();
  utils::Status createBase();
  std::string getLogPath(int n) const;
  // Appends `bytes` (after the line feed a torn file still needs) whole or
  // not at all; returns 0 or the errno of the failure.
  int append(std::string_view bytes);
  // Makes room for `bytes`, which met `error`, and appends them; returns
  // the last append's errno, or the failure of a rotation or removal.
  utils::Result<int> appendWithRoom(std::string_view bytes, int error);
  // Removes the highest-numbered predecessor up to ".4"; returns false when
  // there is none, or the removal's failure.
  utils::Result<bool> removeOldest();

  std::string base_path_;
  std::int64_t max_size_;
  std::chrono::nanoseconds max_age_;
  std::shared_ptr<const Clock> clock_;
  Reserve reserve_;
  int current_ = -1;  // descriptor of the base file, -1 while none is open
  std::int64_t size_ = 0;
  // The base file was found ending inside a line, which the next line must not continue.
  bool torn_ = false;
  // The open base path is a stream, written as is and never rotated.
  bool stream_ = false;
  // The period starts on the monotonic clock when this writer made the
  // file, and at the file's modification time (wall clock) when it found it.
  bool start_is_wall_ = false;
  std::chrono::steady_clock::time_point start_monotonic_;
  std::chrono::system_clock::time_point start_wall_;
};

// Returns a writer for `base_path`. Creates the file's directory with its
// parents (0755 before the umask) when it does not exist; any failure there
// is left to show up at the first write. Opens no file.
std::shared_ptr<FileRotator> NewFileRotator(std::string base_path, std::int64_t max_size,
                                            std::chrono::nanoseconds max_age,
                                            std::shared_ptr<const Clock> clock = SystemClock(),
                                            Reserve reserve = ReserveRoom);

}  // namespace logger
