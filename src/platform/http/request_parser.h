// Reading one request's header and body within the server's limits.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/http/asio.h"
#include "utils/error.h"

namespace http {

// RequestParser is Beast's request parser held to kMaxHeaderBytes and
// kMaxBodyBytes. Beast stores a field in 16 bits and throws for a longer
// one; this parser refuses the field with header_limit first, counting
// chunked trailers against the same limit as the header.
class RequestParser final : public beast::http::request_parser<beast::http::string_body> {
 public:
  RequestParser();

 private:
  void on_field_impl(beast::http::field name, std::string_view name_text, std::string_view value,
                     beast::error_code& error) override;

  std::size_t field_bytes_ = 0;
};

// Returns the length of the empty lines (each a CRLF or a bare LF) that
// begin `bytes`, which a client may send before a request line. A CR that
// ends `bytes` is not counted: the LF that would make it an empty line may
// be yet to come.
std::size_t EmptyLinesBefore(std::string_view bytes);

// Returns whether `framing`, the bytes a parser holds unparsed while it
// waits for more, ends a line with an LF not preceded by CR. The parser ends
// lines only at CRLF, so it would wait on such a line until the read timed
// out; the request is malformed and can be refused at once.
bool HoldsBareLf(std::string_view framing);

// Checks the Host fields of a read header: an HTTP/1.1 request needs one,
// no request may have two, and the value must be a host (a registered
// name, an IPv4 address or an IP literal in brackets) with an optional
// port of digits. A comma is refused, since it makes the value a list of
// hosts. Fails with "missing required Host header", "too many Host
// headers" or "malformed Host header"; the caller answers 400 and closes.
[[nodiscard]] utils::Status CheckHost(const RequestParser& parser);

// Returns the status that refuses a request whose header is read but whose
// body framing is unsafe to follow, or 0 to go on. A Transfer-Encoding that
// does not end in chunked, that applies chunked twice, or any in HTTP/1.0,
// gets 400: its body length cannot be known, and reading it as bodiless
// would serve the body as a request of its own. Any other coding, and any
// coding with parameters (chunked has none), gets 501, since none is
// implemented. Either way the connection must close.
unsigned RefuseFraming(const RequestParser& parser);

// Returns the status for a request line that Beast refused as a bad
// version, from the bytes still unread in `head`: 505 for a well-formed
// version other than 1.0 and 1.1, 400 for anything else (a bare LF ending
// the line, say), which is a malformed request and not a version question.
unsigned BadVersionStatus(std::string_view head);

}  // namespace http
