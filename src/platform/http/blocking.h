// Running a long call on a worker thread of its own and resuming on an executor.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/http/asio.h"
#include "platform/http/error_log.h"
#include "platform/http/thread_pool.h"

namespace http {

// Runs `work` on a worker of the shared ThreadPool, never on the caller's
// thread, and completes `token` on the token's own executor (a connection's
// strand) once `work` returns. The worker keeps `keep_alive` (the
// io_context) alive while it holds the job, so a job may outlive the server
// that started it. When no worker can be started the operation never
// completes and the waiting coroutine is dropped with its connection.
template <typename Token>
auto RunOnOwnThread(std::function<void()> work, std::shared_ptr<asio::io_context> keep_alive,
                    Token&& token) {
  return asio::async_initiate<Token, void()>(
      [](auto handler, std::function<void()> work, std::shared_ptr<asio::io_context> context) {
        using HandlerType = decltype(handler);
        // Members are destroyed last to first: the io_context goes only after
        // the handler and the work guard that point into it.
        struct Job {
          std::shared_ptr<asio::io_context> context;
          asio::executor_work_guard<asio::associated_executor_t<HandlerType>> guard;
          HandlerType handler;
          std::function<void()> work;
        };
        auto guard = asio::make_work_guard(handler);
        // Shared only because the pool's tasks must be copyable; one owner
        // holds it at any time.
        auto job = std::make_shared<Job>(
            Job{std::move(context), std::move(guard), std::move(handler), std::move(work)});
        auto started = ThreadPool::Shared().Submit([job = std::move(job)]() mutable {
          job->work();
          auto executor = job->guard.get_executor();
          asio::post(executor, std::move(job->handler));
          job->guard.reset();
          job.reset();
        });
        if (!started) {
          ReportErrorf("http: cannot start a handler thread: {}", started.error().message());
        }
      },
      token, std::move(work), std::move(keep_alive));
}

}  // namespace http
