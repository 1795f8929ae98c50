#include "platform/web/web_config.h"

namespace web {

utils::Result<WebConfig> DecodeWebConfig(std::string_view, const std::string&) {
  return utils::MakeError("web configuration: not yet read");
}

utils::Result<WebConfig> ReadWebConfig(const std::string& path) {
  return utils::MakeError("{}: web configuration: not yet read", path);
}

}  // namespace web
