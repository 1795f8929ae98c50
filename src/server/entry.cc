#include "server/entry.h"

namespace server {

void InitModules() {}

utils::Status Run(std::string_view, std::string_view, int, char**) { return utils::Ok(); }

int Main(int argc, char** argv) {
  InitModules();
  auto status = Run("echolark", ECHOLARK_VERSION, argc, argv);
  return status ? 0 : 1;
}

}  // namespace server
