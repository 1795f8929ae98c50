// Running a long call on a worker thread of its own and resuming on an executor.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/http/asio.h"
#include "platform/http/thread_pool.h"
#include "utils/error.h"

namespace http {

// Runs `work` on a worker of the shared ThreadPool, never on the caller's
// thread, and completes `token` with a utils::Status on the token's own
// executor (a connection's strand): success once `work` has returned, or,
// when no worker can be started, the system's reason with `work` never
// run. The worker keeps `keep_alive` (the io_context) alive while it holds
// the job, so a job may outlive the server that started it.
template <typename Token>
auto RunOnOwnThread(std::function<void()> work, std::shared_ptr<asio::io_context> keep_alive,
                    Token&& token) {
  return asio::async_initiate<Token, void(utils::Status)>(
      [](auto handler, std::function<void()> work, std::shared_ptr<asio::io_context> context) {
        using HandlerType = decltype(handler);
        // Members are destroyed last to first: the io_context goes only after
        // the handler and the work guard that point into it.
        struct Job {
          std::shared_ptr<asio::io_context> context;
          asio::executor_work_guard<asio::associated_executor_t<HandlerType>> guard;
          HandlerType handler;
          std::function<void()> work;

          // Hands `status` to the handler on its executor, never inline: the
          // initiation may not complete the operation itself.
          void complete(utils::Status status) {
            auto executor = guard.get_executor();
            asio::post(executor, beast::bind_front_handler(std::move(handler), std::move(status)));
            guard.reset();
          }
        };
        auto guard = asio::make_work_guard(handler);
        // Shared because the pool's tasks must be copyable, and because the
        // initiation keeps a hold until Submit returns, to complete the
        // operation itself when the task is dropped unrun.
        auto job = std::make_shared<Job>(
            Job{std::move(context), std::move(guard), std::move(handler), std::move(work)});
        auto started = ThreadPool::Shared().Submit([job]() mutable {
          job->work();
          job->complete(utils::Ok());
          job.reset();
        });
        if (!started) job->complete(utils::Unexpected(started.error()));
      },
      token, std::move(work), std::move(keep_alive));
}

}  // namespace http
