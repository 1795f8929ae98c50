#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace support {

void WriteFile(const std::string& path, std::string_view contents, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path, std::string_view if_missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(if_missing);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace support
