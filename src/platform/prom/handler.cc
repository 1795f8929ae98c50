/*
 * Answers one scrape: gathers the families, picks format and compression from the request headers,
 * and builds the whole body in memory before the status goes out. A failed gather or compression
 * is therefore known while the answer can still change.
 */
#include "platform/prom/handler.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/prom/compression.h"
#include "platform/prom/format.h"
#include "platform/prom/negotiation.h"

namespace prom {

void ServeMetrics(Registry& registry, http::ResponseWriter& writer, const http::Request& request,
                  const utils::Context* context) {
  auto gathered = registry.Gather(context);
  if (gathered.error) {
    writer.Header().Del("Content-Encoding");
    http::Error(writer,
                "An error has occurred while serving metrics:\n\n" + gathered.error->message(),
                500);
    return;
  }

  // An absent Accept header becomes an empty text, which negotiates the text format.
  const Format format = NegotiateFormat(request.headers.Get("Accept").value_or(""));
  writer.Header().Set("Content-Type", ContentType(format));
  const Compression compression = NegotiateCompression(request.headers.Values("Accept-Encoding"));
  std::string body;
  if (compression != Compression::kIdentity) {
    if (auto compressed = EncodeCompressed(gathered.families, format, compression)) {
      // Set only once compression has succeeded, so the plain fallback below is not labelled with
      // a coding it lacks.
      writer.Header().Set("Content-Encoding", std::string(ContentCoding(compression)));
      body = std::move(*compressed);
    } else {
      // A failed compression still leaves a valid answer: the plain body.
      body = Encode(gathered.families, format);
    }
  } else {
    body = Encode(gathered.families, format);
  }
  writer.WriteHeader(200);
  writer.WriteOwned(std::move(body));
}

http::Handler HandlerFor(std::shared_ptr<Registry> registry) {
  return
      [registry = std::move(registry)](http::ResponseWriter& writer, const http::Request& request) {
        // The context is only lent for the call; the request keeps owning it.
        ServeMetrics(*registry, writer, request, request.context.get());
      };
}

}  // namespace prom
