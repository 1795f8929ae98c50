#include "platform/http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

#include "platform/http/asio.h"
#include "platform/http/connection.h"
#include "platform/http/connection_set.h"
#include "platform/http/error_log.h"
#include "platform/http/listen_address.h"
#include "platform/text/error_reason.h"
#include "utils/mutex.h"
#include "utils/thread.h"

namespace http {
namespace {

using tcp = asio::ip::tcp;

constexpr int kIoThreads = 2;

// Logs what escaped a coroutine; the coroutine itself is over.
void logEscaped(const std::exception_ptr& escaped) {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& error) {
    ReportErrorf("http: unexpected exception: {}", error.what());
  } catch (...) {
    ReportError("http: unexpected exception");
  }
}

// Returns the operating system's reason in lower case, as error texts here read.
std::string reason(const beast::error_code& error) { return text::ErrorReason(error.message()); }

// Reports whether an accept failure passes (out of descriptors or memory,
// a client gone before it was taken) so that accepting should go on.
bool temporary(const beast::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == asio::error::connection_aborted ||
         error == asio::error::connection_reset || error.value() == ENFILE;
}

// Runs `context` until it stops. An exception thrown inside a handler (the
// parser's, say) leaves run() and unwinds that handler, dropping the one
// coroutine waiting on it and so closing its connection; running on serves
// every other connection.
void runContained(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      logEscaped(std::current_exception());
    }
  }
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Without the raise a few hundred idle clients exhaust the default limit;
  // a failure only leaves the default in place.
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Returns an acceptor of `context` bound to `address` and listening, or
// the failure of the step that failed, as ListenAndServe reports it.
utils::Result<std::shared_ptr<tcp::acceptor>> listenOn(const ListenAddress& address,
                                                       asio::io_context& context) {
  beast::error_code error;
  tcp::endpoint endpoint;
  if (address.host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), address.port);
  } else if (auto ip = asio::ip::make_address(address.host, error); !error) {
    endpoint = tcp::endpoint(ip, address.port);
  } else {
    tcp::resolver resolver(context);
    auto results = resolver.resolve(address.host, "", tcp::resolver::passive, error);
    if (error || results.empty()) {
      return utils::MakeError("listen tcp: lookup {}: {}", address.host,
                              error ? reason(error) : "no such host");
    }
    endpoint = tcp::endpoint(results.begin()->endpoint().address(), address.port);
  }
  auto fail = [&](std::string_view step) {
    return utils::MakeError("listen tcp {}: {}: {}", address.String(), step, reason(error));
  };
  auto acceptor = std::make_shared<tcp::acceptor>(context);
  if (acceptor->open(endpoint.protocol(), error); error) {
    return utils::MakeError("listen tcp {}: socket: {}", address.String(), reason(error));
  }
  if (address.host.empty()) {
    // Every interface means both address families on one socket; a host
    // without IPv6 falls back to IPv4 alone.
    acceptor->set_option(asio::ip::v6_only(false), error);
    if (error) {
      acceptor->close(error);
      endpoint = tcp::endpoint(tcp::v4(), address.port);
      if (acceptor->open(endpoint.protocol(), error); error) return fail("socket");
    }
  }
  acceptor->set_option(asio::socket_base::reuse_address(true), error);
  if (acceptor->bind(endpoint, error); error) return fail("bind");
  if (acceptor->listen(asio::socket_base::max_listen_connections, error); error)
    return fail("listen");
  return acceptor;
}

}  // namespace

struct Server::State {
  enum class Phase { kNew, kServing, kStopped };

  utils::Mutex mu;
  std::condition_variable done_changed;
  Phase phase GUARDED_BY(mu) = Phase::kNew;
  bool done GUARDED_BY(mu) = false;  // the I/O threads of a started server have returned
  std::shared_ptr<asio::io_context> context GUARDED_BY(mu);
  std::optional<asio::strand<asio::io_context::executor_type>> accept_strand GUARDED_BY(mu);
  std::shared_ptr<tcp::acceptor> acceptor GUARDED_BY(mu);
  std::shared_ptr<ConnectionSet> connections = std::make_shared<ConnectionSet>();
  std::optional<utils::Error> accept_error;  // written on the accept strand before `done`
  std::atomic<std::uint16_t> port{0};
};

namespace {

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor,
                                 std::shared_ptr<const Router> router,
                                 std::shared_ptr<ConnectionSet> connections,
                                 std::shared_ptr<asio::io_context> context,
                                 std::optional<utils::Error>& accept_error, std::string address,
                                 Timeouts timeouts, TlsSource tls,
                                 std::shared_ptr<const Gate> gate) {
  beast::error_code error;
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket socket = co_await acceptor->async_accept(
        asio::make_strand(*context), asio::redirect_error(asio::use_awaitable, error));
    if (connections->Stopping()) break;
    if (error) {
      if (temporary(error)) {
        ReportErrorf("http: Accept error: {}; retrying in {}ms", reason(error), backoff.count());
        asio::steady_timer timer(co_await asio::this_coro::executor, backoff);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      accept_error = utils::Error(fmt::format("accept tcp {}: {}", address, reason(error)));
      // Serving ends here, so idle connections must not keep it waiting.
      connections->BeginStop();
      break;
    }
    backoff = std::chrono::milliseconds(5);
    auto executor = socket.get_executor();
    // Asked once per connection and held by it: a new certificate reaches
    // new connections while those in flight keep the one they began with.
    auto tls_context = tls ? tls() : nullptr;
    // TLS writes an answer's header and body as records of their own, and
    // Nagle's algorithm holds the second until the client's delayed
    // acknowledgement: 40 ms on every answer. Go's server sets this on
    // every connection; a plain one writes its answer at once and keeps
    // the socket's defaults.
    if (tls_context) socket.set_option(tcp::no_delay(true), error);
    auto connection = std::make_shared<Connection>(std::move(socket), router, connections, context,
                                                   timeouts, std::move(tls_context), gate);
    connections->Add(connection);
    asio::co_spawn(executor, connection->Run(), logEscaped);
  }
  acceptor->close(error);
  // Connections accepted while the stop began may have missed its request to close.
  if (connections->Stopping()) connections->BeginStop();
}

}  // namespace

Server::Server(std::string address, std::shared_ptr<const Router> router, Timeouts timeouts,
               TlsSource tls, std::shared_ptr<const Gate> gate)
    : address_(std::move(address)),
      router_(std::move(router)),
      timeouts_(timeouts),
      tls_(std::move(tls)),
      gate_(std::move(gate)),
      state_(std::make_shared<State>()) {}

Server::~Server() = default;

std::uint16_t Server::BoundPort() const { return state_->port.load(); }

utils::Status Server::ListenAndServe(const std::function<void()>& listening) {
  auto& state = *state_;
  std::shared_ptr<asio::io_context> serving;
  std::thread helper;
  {
    utils::MutexLock lock(state.mu);
    if (state.phase == State::Phase::kStopped) return utils::Ok();
    if (state.phase == State::Phase::kServing)
      return utils::MakeError("http: server already serving");
    auto address = ParseListenAddress(address_);
    if (!address) return utils::Unexpected(address.error().Wrap("listen tcp: "));

    auto context = std::make_shared<asio::io_context>(kIoThreads);
    auto listening = listenOn(*address, *context);
    if (!listening) return utils::Unexpected(listening.error());
    auto acceptor = std::move(*listening);

    // The second I/O thread starts before anything is queued, kept running
    // by the guard, so a thread that cannot start leaves nothing to undo:
    // the socket closes with the acceptor, and the server stays unstarted.
    auto hold = asio::make_work_guard(*context);
    auto started = utils::StartThread([context] { runContained(*context); });
    if (!started) {
      return utils::Unexpected(started.error().Wrap("http: cannot start an I/O thread: "));
    }
    helper = std::move(*started);

    beast::error_code error;
    state.port = acceptor->local_endpoint(error).port();
    raiseOpenFileLimit();
    state.context = context;
    serving = context;
    state.acceptor = acceptor;
    state.accept_strand.emplace(asio::make_strand(*context));
    state.phase = State::Phase::kServing;
    asio::co_spawn(*state.accept_strand,
                   acceptLoop(acceptor, router_, state.connections, context, state.accept_error,
                              address_, timeouts_, tls_, gate_),
                   logEscaped);
    hold.reset();
  }

  if (listening) listening();
  runContained(*serving);
  helper.join();

  utils::MutexLock lock(state.mu);
  state.done = true;
  state.port = 0;
  state.done_changed.notify_all();
  if (state.accept_error && state.phase != State::Phase::kStopped) {
    return utils::Unexpected(*state.accept_error);
  }
  return utils::Ok();
}

ShutdownResult Server::Shutdown(std::chrono::steady_clock::time_point deadline,
                                const ShutdownHook& hook) {
  auto& state = *state_;
  utils::MutexLock lock(state.mu);
  if (state.phase == State::Phase::kNew) {
    state.phase = State::Phase::kStopped;
    return {};
  }
  if (state.phase == State::Phase::kStopped && !state.context) return {};
  state.phase = State::Phase::kStopped;
  if (!state.connections->Stopping()) {
    state.connections->BeginStop();
    // The acceptor belongs to its strand; closing it there ends the accept
    // loop. Both exist once serving began, which is the only way here.
    if (state.accept_strand) {
      asio::post(*state.accept_strand, [acceptor = state.acceptor] {
        beast::error_code ignored;
        acceptor->cancel(ignored);
      });
    }
  }
  auto done = [&]() REQUIRES(state.mu) { return state.done; };
  if (hook.run && hook.at < deadline) {
    if (lock.WaitUntil(state.done_changed, hook.at, done)) return {};
    // Outside the lock: the hook may take a while and must not hold up
    // serving threads that report their end.
    lock.Unlock();
    hook.run();
    lock.Lock();
  }
  if (lock.WaitUntil(state.done_changed, deadline, done)) return {};
  // Past the deadline nothing more is waited for: the I/O threads stop, and
  // handlers still running on their own threads end with the process.
  state.context->stop();
  return {ShutdownOutcome::kTimedOut, ""};
}

}  // namespace http
