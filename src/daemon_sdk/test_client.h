// Shared set-up of the operation tests: a test daemon, a client connected to
// it, and an event loop on a thread of its own to run the client's tasks.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "daemon_sdk/client.h"
#include "fake_clock.h"

namespace pellux_testing {

// One io_context run by one thread until the loop is dropped.
class EventLoop {
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }

 public:
  EventLoop() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~EventLoop() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The result comes boxed: asio needs a default value for the future.
  template <class T>
  std::future<std::optional<T>> start(asio::awaitable<T> task) {
    return asio::co_spawn(context_, boxed(std::move(task)), asio::use_future);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return std::move(*start(std::move(task)).get());
  }
  // Starts a task that cancel_all() can cancel, as an abandoning caller does.
  template <class T>
  std::future<std::optional<T>> start_cancellable(asio::awaitable<T> task) {
    return asio::co_spawn(context_, boxed(std::move(task)),
                          asio::bind_cancellation_slot(signal_.slot(), asio::use_future));
  }
  void cancel_all() {
    asio::post(context_, [this] { signal_.emit(asio::cancellation_type::all); });
  }

 private:
  asio::io_context context_;
  asio::cancellation_signal signal_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connected = loop.run(zorv_pellux_client_daemon_sdk::DaemonClient::connect_with(
        zorv_pellux_common::real_clock(), [path = daemon.socket_path()] { return path; }));
    ASSERT_TRUE(connected.has_value()) << connected.error();
    client.emplace(std::move(*connected));
  }

  // The daemon methods called so far, oldest first.
  std::vector<std::string> methods_called() {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.at("method").get<std::string>());
    return out;
  }
  std::size_t count_calls(const std::string& method) {
    std::size_t n = 0;
    for (const auto& m : methods_called()) n += m == method;
    return n;
  }

  DaemonFixture daemon;
  EventLoop loop;
  std::optional<zorv_pellux_client_daemon_sdk::DaemonClient> client;
};

}  // namespace pellux_testing
