// Building an OpenSSL server context from a web configuration's TLS settings.
#pragma once

#include <memory>
#include <utility>  // Boost 1.74's Asio headers miss it

#include <boost/asio/ssl/context.hpp>

#include "platform/web/web_config.h"
#include "utils/error.h"

namespace web {

// Builds a server context: certificate chain and key (checked to match),
// protocol bounds, TLS 1.2 cipher list, groups, server preference, client
// certificate mode and CA, and the allowed-SANs check on the client's leaf
// certificate. Fails with a text naming the file or setting at fault; the
// key's contents never appear in it.
[[nodiscard]] utils::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(
    const TlsServerConfig& config);

}  // namespace web
