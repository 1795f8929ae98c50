// One accepted connection: reads requests, runs their routes, writes answers.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/http/asio.h"
#include "platform/http/connection_set.h"
#include "platform/http/router.h"
#include "platform/http/wire.h"
#include "utils/context.h"

namespace http {

// Limits on what one request may send; beyond them the connection answers
// 431 or 413 and closes.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Connection serves the requests of one client in order, on its own strand
// (the executor of its socket). It is idle while it waits for the first
// byte of the next request; only then may a shutdown close it.
//
// Thread safety: all members run on the strand except CloseIfIdle, which
// may be called from any thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<ConnectionSet> connections,
             std::weak_ptr<asio::io_context> context);
  ~Connection();

  // Serves requests until the client closes, a request asks to close, an
  // error, or a stop finds the connection idle. The returned coroutine owns
  // the connection.
  asio::awaitable<void> Run() { return loop(shared_from_this()); }

  // Closes the connection on its strand if it is idle then.
  void CloseIfIdle();

 private:
  asio::awaitable<void> loop(std::shared_ptr<Connection> self);
  // Answers one request; returns whether the connection stays open.
  asio::awaitable<bool> serve(BeastRequest& request);
  // Answers a request that could not be read, if an answer helps the client.
  asio::awaitable<void> replyToReadError(const beast::error_code& error);
  asio::awaitable<bool> writeRaw(std::string text);
  // Watches the socket, on the strand, while a blocking handler runs, and
  // cancels `context` when the client closes or resets the connection.
  void watchClient(std::shared_ptr<utils::Context> context);
  void close();

  asio::ip::tcp::socket socket_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> connections_;
  // Weak: a connection suspended in a stopped io_context must not keep it alive.
  std::weak_ptr<asio::io_context> context_;
  beast::flat_buffer buffer_;
  bool idle_ = false;
};

}  // namespace http
