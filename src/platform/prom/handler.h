// The exposition handler: gathers a registry and answers in the negotiated form.
#pragma once

#include <memory>

#include "platform/http/message.h"
#include "platform/prom/registry.h"

namespace prom {

// Returns a handler that gathers `registry` on every request and answers 200
// with the families in the format negotiated from Accept and the
// compression negotiated from Accept-Encoding. It sets only Content-Type
// and, when compressed, Content-Encoding. When gathering reports an error,
// even beside gathered families, it removes Content-Encoding and answers 500
// with "An error has occurred while serving metrics:\n\n" and the error text.
// The body is always written; a server drops it for HEAD. The handler keeps
// `registry` alive and may run on several threads at once.
http::Handler HandlerFor(std::shared_ptr<Registry> registry);

}  // namespace prom
