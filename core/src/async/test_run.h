// Test support: runs one coroutine on an io_context until it and everything it waits for are
// done, and returns its result. Exceptions escape from io_context::run() into the test.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace ov::testing {

template <class T>
T run_coroutine(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e)
          std::rethrow_exception(e);
      });
  io.restart();
  io.run();
  return std::move(out).value();
}

inline void run_coroutine(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e)
      std::rethrow_exception(e);
  });
  io.restart();
  io.run();
}

}  // namespace ov::testing
