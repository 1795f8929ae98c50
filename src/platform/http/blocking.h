// Running a long call on a thread of its own and resuming on an executor.
#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "logger/logger.h"
#include "platform/http/asio.h"

namespace http {

// Runs `work` on a new thread and completes `token` on the token's own
// executor (a connection's strand) once `work` returns. The thread keeps
// `keep_alive` (the io_context) alive, so it may outlive the server that
// started it. When no thread can be started the operation never completes
// and the waiting coroutine is dropped with its connection.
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
        auto job = std::make_unique<Job>(
            Job{std::move(context), std::move(guard), std::move(handler), std::move(work)});
        try {
          std::thread([job = std::move(job)]() mutable {
            job->work();
            auto executor = job->guard.get_executor();
            asio::post(executor, std::move(job->handler));
            job->guard.reset();
            job.reset();
          }).detach();
        } catch (const std::system_error& error) {
          logger::Errorf("http: cannot start a handler thread: {}", error.what());
        }
      },
      token, std::move(work), std::move(keep_alive));
}

}  // namespace http
