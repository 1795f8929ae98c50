#include "platform/web/tls_context.h"

namespace web {

utils::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsServerConfig&) {
  return utils::MakeError("TLS: not yet built");
}

}  // namespace web
