// One accepted connection: reads requests, runs their routes, writes answers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/asio.h"
#include "platform/http/connection_set.h"
#include "platform/http/deadline.h"
#include "platform/http/gate.h"
#include "platform/http/limits.h"
#include "platform/http/router.h"
#include "platform/http/wire.h"
#include "utils/context.h"

namespace http {

class RequestParser;

// Connection serves the requests of one client in order, on its own strand
// (the executor of its socket). It is idle while it waits for the first
// byte of the next request; only then may a shutdown close it. Reading a
// request and writing its answer are bounded by `timeouts`; running the
// handler is not. With a TLS context it speaks TLS, the handshake due
// within the header timeout of the first request; with a gate every
// request passes it before it is routed.
//
// Thread safety: all members run on the strand except CloseIfIdle, which
// may be called from any thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<ConnectionSet> connections, std::weak_ptr<asio::io_context> context,
             Timeouts timeouts = {}, std::shared_ptr<asio::ssl::context> tls = {},
             std::shared_ptr<const Gate> gate = {});
  ~Connection();

  // Serves requests until the client closes, a request asks to close, an
  // error, or a stop finds the connection idle. The returned coroutine owns
  // the connection.
  asio::awaitable<void> Run() { return loop(shared_from_this()); }

  // Closes the connection on its strand if it is idle then.
  void CloseIfIdle();

 private:
  // Room for a request line and a header at their limits, plus one read.
  static constexpr std::size_t kMaxReadBufferBytes = 3 * kMaxHeaderBytes;

  using TlsStream = asio::ssl::stream<asio::ip::tcp::socket&>;

  asio::awaitable<void> loop(std::shared_ptr<Connection> self);
  // Reads the first bytes a client sends and, when they are a TLS record,
  // performs the handshake; answers a plain HTTP request with the text
  // clients of HTTPS servers expect. Returns whether TLS was established.
  asio::awaitable<bool> startTls();
  // Sends the TLS close alert, without waiting for the client's.
  asio::awaitable<void> shutDownTls();
  // Passes `request` through the gate: whether it may go on, or nothing
  // when the slow check could not be started.
  asio::awaitable<std::optional<bool>> admit(const Request& request);
  // Answers one request; returns whether the connection stays open.
  asio::awaitable<bool> serve(BeastRequest& request);
  // Waits, idle, for the first byte of the next request (over TLS, reads
  // the first bytes into the buffer); returns false when the client closes
  // or goes, or the socket is closed or cut first.
  asio::awaitable<bool> awaitRequest();
  // Reads the next request's header and body into `parser`; on failure
  // answers the client if that helps it and returns false.
  asio::awaitable<bool> readRequest(RequestParser& parser, bool first);
  // Feeds `parser` from the read buffer and the socket until it holds the
  // request's header or, with `whole`, the entire request, dropping the
  // empty lines a request line may follow. Returns the parser's error or the
  // socket's; end_of_stream when the client closes before a request begins;
  // buffer_overflow when the buffer is full of framing; bad_line_ending as
  // soon as a line of the framing the parser waits on ends in a bare LF.
  asio::awaitable<beast::error_code> feed(RequestParser& parser, bool whole);
  // Returns the bytes read but not yet parsed.
  std::string_view held() const;
  // Answers a request that could not be read, if an answer helps the client.
  asio::awaitable<void> replyToReadError(const beast::error_code& error,
                                         const RequestParser& parser);
  asio::awaitable<bool> writeRaw(std::string text);
  // Returns the reply to a request that could not be served, with the gate's headers.
  std::string errorReply(int status, std::string_view text) const;
  // Writes `response` (its header alone for `head_only`), cutting a client
  // that takes nothing for the write timeout.
  asio::awaitable<bool> writeResponse(BeastResponse& response, bool head_only);
  // Watches the socket, on the strand, while a blocking handler runs, and
  // cancels `context` when the client closes or resets the connection.
  void watchClient(std::shared_ptr<utils::Context> context);
  // Watches a TLS client the same way, with a read through the TLS stream.
  void watchTlsClient(std::shared_ptr<utils::Context> context);
  void close();
  // Calls `op` with the stream the connection speaks over: the TLS stream
  // once established, the socket otherwise.
  template <typename Op>
  auto onStream(Op&& op) {
    return tls_ ? op(*tls_) : op(socket_);
  }

  asio::ip::tcp::socket socket_;
  // Kept for the connection's life, and past the stream that uses it: a
  // new certificate applies to new connections alone.
  std::shared_ptr<asio::ssl::context> tls_context_;
  // Held apart, so that a plain connection, of which a server may hold
  // thousands idle, does not carry a stream as large as itself.
  std::unique_ptr<TlsStream> tls_;
  std::shared_ptr<const Gate> gate_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  // Weak: a connection suspended in a stopped io_context must not keep it alive.
  std::weak_ptr<asio::io_context> context_;
  Timeouts timeouts_;
  Deadline deadline_{socket_};
  // Holds what is read but not yet parsed: a request line, header or chunk
  // framing, never a body. Bounded so that a trailer or pipelined requests
  // cannot grow it without end.
  beast::flat_buffer buffer_{kMaxReadBufferBytes};
  bool idle_ = false;
  // A write failed or was cut: the client takes nothing more.
  bool write_failed_ = false;
};

}  // namespace http
