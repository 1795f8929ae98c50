// The exposition handler: gathers a registry and answers in the negotiated form.
#pragma once

#include <memory>

#include "platform/http/message.h"
#include "platform/prom/registry.h"
#include "utils/context.h"

namespace prom {

// Gathers `registry` under `context` (the request's deadline and
// cancellation, handed to every collector; may be null) and answers
// `request` with 200 and the families in the format negotiated from Accept
// and the compression negotiated from Accept-Encoding. Sets only
// Content-Type and, when compressed, Content-Encoding. When gathering
// reports an error, even beside gathered families, it removes
// Content-Encoding and answers 500 with "An error has occurred while
// serving metrics:\n\n" and the error text. The body is always written; a
// server drops it for HEAD. May run on several threads at once.
void ServeMetrics(Registry& registry, http::ResponseWriter& writer, const http::Request& request,
                  const utils::Context* context);

// Returns a handler that answers each request as ServeMetrics does, under
// the request's own context. The handler keeps `registry` alive and may run
// on several threads at once.
http::Handler HandlerFor(std::shared_ptr<Registry> registry);

}  // namespace prom
