// Where a server finds the TLS context of each connection it accepts.
#pragma once

#include <functional>
#include <memory>

#include "platform/http/asio.h"

namespace http {

// TlsSource returns the TLS context for one newly accepted connection. The
// server calls it once per connection, on the accept path, so it must be
// cheap (it may check files for changes); the connection holds the context
// for its whole life, so a new context applies to new connections alone. A
// null result serves that connection in plain HTTP. It must not throw: it
// runs on the path that accepts every connection.
using TlsSource = std::function<std::shared_ptr<asio::ssl::context>()>;

}  // namespace http
