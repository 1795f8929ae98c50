#include "platform/http/connection.h"

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "platform/http/blocking.h"
#include "platform/http/error_log.h"
#include "platform/http/request_parser.h"

namespace http {
namespace {

namespace bhttp = beast::http;

// The most one read from a socket asks for, as Beast's own reads do.
constexpr std::size_t kReadBytes = 64 << 10;

// What an HTTPS server answers a client that speaks plain HTTP to it, as
// the Go server words it, for clients and scripts that look for this text.
constexpr std::string_view kPlainRequestOnTlsReply =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

// The size of a TLS record's header, the first thing a TLS client sends.
constexpr std::size_t kRecordHeaderBytes = 5;

// Reports whether the first bytes on a TLS port are the start of an HTTP
// request rather than a TLS record: no record header reads like these.
bool looksLikeHttp(std::string_view start) {
  for (std::string_view request : {"GET /", "HEAD ", "POST ", "PUT /", "OPTIO"}) {
    if (start == request) return true;
  }
  return false;
}

// Reports whether `error` is the client's end of the stream: a close, with
// or without the TLS close alert.
bool endOfStream(const beast::error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// Runs the gate's slow check. An exception refuses the request: letting it
// through unchecked is the one answer that must never come of a fault.
bool checkSlowly(const Gate& gate, const Request& request) {
  try {
    return gate.slow(request);
  } catch (const std::exception& error) {
    ReportErrorf("http: panic checking {}: {}", request.target, error.what());
  } catch (...) {
    ReportErrorf("http: panic checking {}: unknown exception", request.target);
  }
  return false;
}

// Runs a handler, turning an escaped exception into a logged failure so one
// faulty route cannot take the connection's coroutine down with it.
bool runHandler(const Handler& handler, BufferedResponse& response, const Request& request) {
  try {
    handler(response, request);
    return true;
  } catch (const std::exception& error) {
    ReportErrorf("http: panic serving {}: {}", request.target, error.what());
  } catch (...) {
    ReportErrorf("http: panic serving {}: unknown exception", request.target);
  }
  return false;
}

// Blocking handlers running in the process, building their answers, and
// whether two of them ran at once since the heap was last trimmed. The heap
// is the process's, so these are too.
std::atomic<int> building{0};
std::atomic<bool> overlapped{false};

// Marks a blocking handler as building its answer until the returned value
// goes.
struct Building {
  Building() {
    if (building.fetch_add(1, std::memory_order_relaxed) > 0) {
      overlapped.store(true, std::memory_order_relaxed);
    }
  }
  ~Building() { building.fetch_sub(1, std::memory_order_relaxed); }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
};

// Hands the heap's free pages back to the system once the last answer of a
// burst of overlapping blocking requests is freed. A scrape builds
// structures several times its answer's size; after a burst of them the
// freed memory lies in holes between blocks still in use, which freeing
// alone never returns. Requests one at a time reuse the same memory, and
// the trim holds the heap's lock while it walks it, so they are not made to
// pay for one; nor is a burst while another answer is still being built.
void releaseFreedMemory() {
  if (building.load(std::memory_order_relaxed) == 0 &&
      overlapped.exchange(false, std::memory_order_relaxed)) {
    ::malloc_trim(0);
  }
}

// Answers when no thread could be started for a request. The client is told
// to come back later, and the connection closes: whatever it sends next
// would most likely meet the same shortage.
void unavailable(ResponseWriter& response) { Error(response, "503 Service Unavailable", 503); }

// What a socket holds for its next read.
enum class Pending { kBytes, kNothing, kEnd };

// Looks at what `socket` holds for its next read without taking it.
Pending peek(asio::ip::tcp::socket& socket) {
  char byte = 0;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Pending::kBytes;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return Pending::kNothing;
  }
  // End of stream or a reset: the client has closed or gone.
  return Pending::kEnd;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                       std::shared_ptr<ConnectionSet> connections,
                       std::weak_ptr<asio::io_context> context, Timeouts timeouts,
                       std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<const Gate> gate)
    : socket_(std::move(socket)),
      tls_context_(std::move(tls)),
      gate_(std::move(gate)),
      router_(std::move(router)),
      connections_(std::move(connections)),
      context_(std::move(context)),
      timeouts_(timeouts) {}

Connection::~Connection() { connections_->Remove(this); }

void Connection::CloseIfIdle() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->idle_) self->close();
  });
}

void Connection::close() {
  beast::error_code ignored;
  socket_.close(ignored);
}

// Takes `self` so that the coroutine frame, which starts later, keeps the connection.
asio::awaitable<void> Connection::loop([[maybe_unused]] std::shared_ptr<Connection> self) {
  beast::error_code error;
  // A client that connects and never sends, or never finishes its
  // handshake, is cut like a slow header.
  deadline_.Arm(timeouts_.header);
  bool serving = true;
  if (tls_context_) serving = co_await startTls();
  for (bool first = true; serving; first = false) {
    // Empty lines between requests are no request: the connection waits
    // for its next one as idle as if they had never come.
    buffer_.consume(EmptyLinesBefore(held()));
    if (buffer_.size() == 0) {
      if (connections_->Stopping()) break;
      if (!first) deadline_.Arm(timeouts_.idle);
      if (!co_await awaitRequest()) break;
    }
    RequestParser parser;
    if (!co_await readRequest(parser, first)) break;
    auto request = parser.release();
    if (!co_await serve(request)) break;
    // Give back the read buffer while the connection waits for its next request.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
  }
  deadline_.Disarm();
  if (tls_) co_await shutDownTls();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  close();
}

asio::awaitable<bool> Connection::startTls() {
  // Until its first byte a connection is idle, as a plain one is, so that a
  // stop need not wait for a client that connected and sent nothing.
  if (connections_->Stopping()) co_return false;
  if (!co_await awaitRequest()) co_return false;
  beast::error_code error;
  // Read rather than peeked: a client that trickles its first bytes would
  // keep a peek waking at once for ever.
  co_await asio::async_read(socket_, buffer_.prepare(kRecordHeaderBytes),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return false;
  buffer_.commit(kRecordHeaderBytes);
  if (looksLikeHttp(held())) {
    co_await writeRaw(std::string(kPlainRequestOnTlsReply));
    co_return false;
  }
  tls_ = std::make_unique<TlsStream>(socket_, *tls_context_);
  co_await tls_->async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                                 asio::redirect_error(asio::use_awaitable, error));
  buffer_.consume(buffer_.size());
  // A failed handshake is the client's fault, like a malformed request, and
  // goes unreported: a port scan must not fill the log. OpenSSL has sent
  // its alert; there is nothing to shut down.
  if (error) {
    tls_.reset();
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> Connection::shutDownTls() {
  // A client gone, or one that stopped taking what it was sent, is owed no
  // goodbye; nor could it follow a close alert sent after half a record.
  if (write_failed_ || !socket_.is_open()) co_return;
  // Marked as already answered, OpenSSL sends its close alert and is done,
  // instead of waiting for the client's, which many never send.
  SSL* ssl = tls_->native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  beast::error_code error;
  deadline_.Arm(timeouts_.write);
  co_await tls_->async_shutdown(asio::redirect_error(asio::use_awaitable, error));
  deadline_.Disarm();
}

asio::awaitable<bool> Connection::awaitRequest() {
  beast::error_code error;
  // Waiting without a read keeps an idle connection small and lets a stop
  // tell it apart from one in the middle of a request.
  idle_ = true;
  if (tls_) {
    // The TLS stream may already hold the next request, read from the
    // socket with the last one, where a wait on the socket cannot see it:
    // so the wait is a read, a small one, as an empty buffer makes it.
    std::size_t read =
        co_await tls_->async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadBytes)),
                                       asio::redirect_error(asio::use_awaitable, error));
    buffer_.commit(read);
    idle_ = false;
    // A stop may have closed the socket after the read was done.
    co_return !error && socket_.is_open();
  }
  for (;;) {
    co_await socket_.async_wait(asio::ip::tcp::socket::wait_read,
                                asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
    switch (peek(socket_)) {
      case Pending::kBytes:
        idle_ = false;
        co_return true;
      case Pending::kEnd:
        co_return false;
      case Pending::kNothing:
        // The reactor may wake a wait with nothing to read; until a byte
        // arrives the connection stays idle, so a stop can still close it.
        break;
    }
  }
}

asio::awaitable<bool> Connection::readRequest(RequestParser& parser, bool first) {
  // The first request's header has been due since the connection began.
  if (!first) deadline_.Arm(timeouts_.header);
  beast::error_code error = co_await feed(parser, /*whole=*/false);
  deadline_.Disarm();
  if (error) {
    co_await replyToReadError(error, parser);
    co_return false;
  }
  if (parser.get().target().size() > kMaxTargetBytes) {
    co_await writeRaw(errorReply(414, "URI Too Long"));
    co_return false;
  }
  // Checked on the header alone, before the body: a trailer cannot supply a host.
  if (auto host = CheckHost(parser); !host) {
    std::string reply = errorReply(400, "Bad Request: " + host.error().message());
    co_await writeRaw(std::move(reply));
    co_return false;
  }
  if (unsigned status = RefuseFraming(parser); status == 400) {
    co_await writeRaw(errorReply(400, "Bad Request: unsupported Transfer-Encoding"));
    co_return false;
  } else if (status != 0) {
    co_await writeRaw(errorReply(501, "Not Implemented: unsupported Transfer-Encoding"));
    co_return false;
  }
  auto expect = parser.get()[bhttp::field::expect];
  if (parser.get().version() >= 11 && beast::iequals(expect, "100-continue")) {
    if (!co_await writeRaw("HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
  }
  deadline_.Arm(timeouts_.body);
  error = co_await feed(parser, /*whole=*/true);
  deadline_.Disarm();
  if (error) {
    co_await replyToReadError(error, parser);
    co_return false;
  }
  co_return true;
}

asio::awaitable<beast::error_code> Connection::feed(RequestParser& parser, bool whole) {
  parser.eager(whole);
  auto done = [&] { return whole ? parser.is_done() : parser.is_header_done(); };
  beast::error_code error;
  while (!done()) {
    if (!parser.got_some()) buffer_.consume(EmptyLinesBefore(held()));
    // A lone CR may yet become an empty line.
    bool parse = !held().empty() && (parser.got_some() || held() != "\r");
    if (parse) {
      buffer_.consume(parser.put(buffer_.data(), error));
      if (!error) continue;
      if (error != bhttp::error::need_more) co_return error;
      if (HoldsBareLf(held())) co_return bhttp::error::bad_line_ending;
    }
    std::size_t room = beast::read_size(buffer_, kReadBytes);
    // Full of framing the parser cannot take yet: a trailer far past the header limit.
    if (room == 0) co_return bhttp::error::buffer_overflow;
    std::size_t read = co_await onStream([&](auto& stream) {
      return stream.async_read_some(buffer_.prepare(room),
                                    asio::redirect_error(asio::use_awaitable, error));
    });
    buffer_.commit(read);
    if (endOfStream(error)) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      // Fails unless the request ends where the stream does.
      parser.put_eof(error);
      co_return error;
    }
    if (error) co_return error;
  }
  co_return beast::error_code();
}

std::string_view Connection::held() const {
  auto data = buffer_.data();
  return std::string_view(static_cast<const char*>(data.data()), data.size());
}

asio::awaitable<void> Connection::replyToReadError(const beast::error_code& error,
                                                   const RequestParser& parser) {
  if (error == asio::error::operation_aborted && deadline_.Expired()) {
    // A request begun and left unfinished is told why; a connection that
    // never sent one is just closed.
    if (parser.got_some()) co_await writeRaw(errorReply(408, "Request Timeout"));
    co_return;
  }
  // A client that went away, or never sent anything, is owed no answer;
  // nor one whose TLS records are broken, which could not carry it.
  if (error == bhttp::error::end_of_stream || error == bhttp::error::partial_message ||
      endOfStream(error) || error == asio::error::connection_reset ||
      error == asio::error::operation_aborted || error == asio::error::broken_pipe ||
      error.category() == asio::error::get_ssl_category()) {
    co_return;
  }
  if (error == bhttp::error::header_limit && parser.get().target().empty()) {
    // The limit struck inside the request line.
    co_await writeRaw(errorReply(414, "URI Too Long"));
  } else if (error == bhttp::error::header_limit || error == bhttp::error::buffer_overflow) {
    // The read buffer fills only with framing: a header or chunked trailer.
    co_await writeRaw(errorReply(431, "Request Header Fields Too Large"));
  } else if (error == bhttp::error::bad_version) {
    unsigned status = BadVersionStatus(held());
    // A named reply: g++ 12 frees the temporaries of a conditional
    // expression twice when it is the operand of co_await.
    std::string reply = status == 505 ? errorReply(505, "HTTP Version Not Supported")
                                      : errorReply(400, "Bad Request");
    co_await writeRaw(std::move(reply));
  } else if (error == bhttp::error::body_limit) {
    co_await writeRaw(errorReply(413, "Request Entity Too Large"));
  } else {
    co_await writeRaw(errorReply(400, "Bad Request"));
  }
}

std::string Connection::errorReply(int status, std::string_view text) const {
  return gate_ ? ErrorReply(status, text, gate_->headers) : ErrorReply(status, text);
}

void Connection::watchClient(std::shared_ptr<utils::Context> context) {
  if (tls_) {
    watchTlsClient(std::move(context));
    return;
  }
  socket_.async_wait(
      asio::ip::tcp::socket::wait_read,
      [self = shared_from_this(), context = std::move(context)](const beast::error_code& error) {
        if (error) return;  // cancelled: the handler has returned
        switch (peek(self->socket_)) {
          case Pending::kBytes:
            // A pipelined request is waiting: the client is still there,
            // and its bytes stay in the socket for the next read. The watch
            // ends here, since the socket stays readable from now on.
            return;
          case Pending::kNothing:
            self->watchClient(context);
            return;
          case Pending::kEnd:
            context->Cancel();
            return;
        }
      });
}

void Connection::watchTlsClient(std::shared_ptr<utils::Context> context) {
  // Bytes on the socket may be a pipelined request or the close alert a
  // leaving client sends first, which only the TLS stream tells apart: so
  // the watch reads, keeping what it reads for the next request.
  std::size_t room = beast::read_size(buffer_, kReadBytes);
  if (room == 0) return;
  tls_->async_read_some(buffer_.prepare(room),
                        [self = shared_from_this(), context = std::move(context)](
                            const beast::error_code& error, std::size_t read) {
                          self->buffer_.commit(read);
                          // Cancelled, the handler has returned; with bytes, the client is
                          // still there. Anything else is the client's end.
                          if (error && error != asio::error::operation_aborted) context->Cancel();
                        });
}

asio::awaitable<bool> Connection::writeRaw(std::string text) {
  beast::error_code error;
  deadline_.Arm(timeouts_.write);
  co_await onStream([&](auto& stream) {
    return asio::async_write(stream, asio::buffer(text),
                             asio::redirect_error(asio::use_awaitable, error));
  });
  deadline_.Disarm();
  if (error) write_failed_ = true;
  co_return !error;
}

asio::awaitable<bool> Connection::writeResponse(BeastResponse& response, bool head_only) {
  bhttp::response_serializer<bhttp::string_body> serializer(response);
  if (head_only) serializer.split(true);
  beast::error_code error;
  // Bounds each write rather than the whole answer: a client that reads a
  // large exposition slowly but steadily is served in full.
  while (!error && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
    deadline_.Arm(timeouts_.write);
    co_await onStream([&](auto& stream) {
      return bhttp::async_write_some(stream, serializer,
                                     asio::redirect_error(asio::use_awaitable, error));
    });
  }
  deadline_.Disarm();
  if (error) write_failed_ = true;
  co_return !error;
}

asio::awaitable<std::optional<bool>> Connection::admit(const Request& request) {
  if (!gate_->quick) co_return true;
  if (auto known = gate_->quick(request)) co_return *known;
  bool allowed = false;
  auto ran = co_await RunOnOwnThread([&] { allowed = checkSlowly(*gate_, request); },
                                     context_.lock(), asio::use_awaitable);
  if (!ran) {
    ReportErrorf("http: cannot start a thread to check a request: {}", ran.error().message());
    co_return std::nullopt;
  }
  co_return allowed;
}

asio::awaitable<bool> Connection::serve(BeastRequest& beast_request) {
  bool keep_alive = beast_request.keep_alive();
  auto request = FromBeast(beast_request);
  if (!request) {
    co_await writeRaw(errorReply(400, "Bad Request"));
    co_return false;
  }
  request->received = std::chrono::steady_clock::now();
  BufferedResponse response;
  std::optional<bool> admitted = true;
  if (gate_) {
    // Set before the handler runs, which may still change them, so that a
    // refusal and a 404 carry them as well as any route's answer.
    for (const auto& [name, value] : gate_->headers.All()) response.Header().Add(name, value);
    admitted = co_await admit(*request);
  }
  Router::Route route;
  bool ok = true;
  if (!admitted) {
    unavailable(response);
    keep_alive = false;
  } else if (!*admitted) {
    ok = runHandler(gate_->refuse, response, *request);
  } else if (route = router_->Find(*request); route.blocking) {
    auto context = std::make_shared<utils::Context>();
    request->context = context;
    watchClient(context);
    auto ran = co_await RunOnOwnThread(
        [&] {
          const Building marked;
          ok = runHandler(route.handler, response, *request);
        },
        context_.lock(), asio::use_awaitable);
    // Ends the watch; the only operation on the socket now is its wait, or
    // over TLS its read.
    beast::error_code ignored;
    socket_.cancel(ignored);
    // The client has gone: there is nobody to answer.
    if (context->Cancelled()) co_return false;
    if (!ran) {
      ReportErrorf("http: cannot start a handler thread: {}", ran.error().message());
      unavailable(response);
      keep_alive = false;
    }
  } else {
    ok = runHandler(route.handler, response, *request);
  }
  if (!ok) co_return false;
  if (auto connection = response.headers().Get("Connection");
      connection && beast::iequals(*connection, "close")) {
    keep_alive = false;
  }
  // A stop in progress lets this answer out, then closes.
  if (connections_->Stopping()) keep_alive = false;
  auto out = ToBeast(response, *request, keep_alive);
  bool written = co_await writeResponse(out, request->method == "HEAD");
  if (route.blocking) {
    out = BeastResponse();
    releaseFreedMemory();
  }
  co_return written&& keep_alive;
}

}  // namespace http
