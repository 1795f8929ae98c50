// The HTTP/1.x server: listening, serving connections and graceful shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/gate.h"
#include "platform/http/limits.h"
#include "platform/http/router.h"
#include "platform/http/tls.h"
#include "utils/error.h"

namespace http {

// ShutdownOutcome tells how Shutdown ended.
enum class ShutdownOutcome {
  kGracefullyStopped,  // every connection finished before the deadline
  kTimedOut,           // the deadline passed with requests still running
  kError,              // anything else; ShutdownResult::error says what
};

// ShutdownHook is a call that Shutdown makes once, at `at`, when requests
// are still running then; for instance to hurry them along before the deadline.
struct ShutdownHook {
  std::chrono::steady_clock::time_point at;
  std::function<void()> run;
};

struct ShutdownResult {
  ShutdownOutcome outcome = ShutdownOutcome::kGracefullyStopped;
  std::string error;
};

// Server serves HTTP/1.0 and HTTP/1.1 (persistent connections, HEAD without
// body) on one listen address through a Router, with two I/O threads and one
// strand per connection. Routes registered as blocking run on a thread of
// their own per request, so a slow one never holds an I/O thread. Requests
// are held to the limits of limits.h and their reading and writing to
// `timeouts`; an exception that escapes the serving of one connection ends
// that connection alone and is logged. Connections speak TLS when the TLS
// source gives them a context (a plain HTTP request on such a connection
// gets a 400 telling the client so), and every request passes the gate,
// when there is one, before it is routed.
//
// Thread safety: ListenAndServe runs on one thread; Shutdown, Address and
// BoundPort may be called from any other thread at any time.
class Server {
 public:
  // Takes the listen address as "host:port" (empty host: every interface;
  // an IPv6 host in brackets) and the router that answers every request.
  // The address is checked by ListenAndServe. `tls`, when given, is asked
  // for the context of each accepted connection; `gate`, when given, is
  // passed by every request before it is routed.
  Server(std::string address, std::shared_ptr<const Router> router, Timeouts timeouts = {},
         TlsSource tls = {}, std::shared_ptr<const Gate> gate = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and serves until Shutdown, then returns success once the
  // I/O threads are joined (right away if Shutdown came first). Fails for a
  // malformed address ("listen tcp: address ::1:8080: too many colons in
  // address"), a failed bind or listen ("listen tcp 127.0.0.1:8080: bind:
  // address already in use"), a second I/O thread that cannot start ("http:
  // cannot start an I/O thread: resource temporarily unavailable"; the
  // server is then left unstarted) and a failure of the listener while
  // serving.
  // Raises the soft limit of open files to the hard limit so that many
  // connections can be held. Calls `listening`, when given, once the socket
  // is bound and listening, before this thread begins to serve: a service
  // manager told from there that the service is ready finds the port
  // taking connections. It is not called when the bind fails or Shutdown
  // came first.
  [[nodiscard]] utils::Status ListenAndServe(const std::function<void()>& listening = nullptr);

  // Stops accepting, closes idle connections, lets requests in progress
  // finish and waits for them until `deadline`. When the deadline passes it
  // stops the I/O threads and returns kTimedOut without waiting for handlers
  // still running on threads of their own. Safe before, during and after
  // the start of ListenAndServe, and more than once. When `hook` is given
  // and requests are still running at hook.at, calls hook.run once, on the
  // calling thread, and goes on waiting.
  ShutdownResult Shutdown(std::chrono::steady_clock::time_point deadline,
                          const ShutdownHook& hook = {});

  // Returns the listen address as given.
  const std::string& Address() const { return address_; }

  // Returns the port actually bound (useful with port 0), or 0 while not listening.
  std::uint16_t BoundPort() const;

 private:
  struct State;

  std::string address_;
  std::shared_ptr<const Router> router_;
  Timeouts timeouts_;
  TlsSource tls_;
  std::shared_ptr<const Gate> gate_;
  std::shared_ptr<State> state_;
};

}  // namespace http
