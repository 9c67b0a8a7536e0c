// An in-memory `ServerCall` for tests of the layers above the transport: the
// test scripts what the client sends (messages, read faults, trailers) and
// reads back what the server answered. It can hold writes suspended (a client
// that takes no data) and let the client go away. Misuse of the call protocol
// (a second finish, a write after the end, configuring late) is recorded in
// `misuse` so that tests can assert that there was none.
//
// Single-threaded: drive it from one `asio::io_context` run by the test.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "wuv_grpc/call.hpp"

namespace wuv_grpc::testing {

class FakeCall final : public ServerCall {
public:
  explicit FakeCall(asio::any_io_executor executor, RequestHead head = {})
      : request_head(std::move(head)), gate_(std::move(executor)) {}

  // --- What the client sends --------------------------------------------
  RequestHead request_head;
  Extensions request_extensions;
  // Returned by read_message in order; after the last one, the end of the
  // request stream. An error entry is a read fault (framing, size, encoding).
  std::deque<std::expected<std::string, Status>> inbound;
  Metadata trailers;

  // --- Client behaviour ---------------------------------------------------
  // The client goes away once this many messages were written.
  std::optional<std::size_t> gone_after_writes;

  // Writes suspend until `unblock_writes` or `cancel`.
  void block_writes() { writes_blocked_ = true; }
  void unblock_writes() {
    writes_blocked_ = false;
    gate_.cancel();
  }
  // The client resets the stream: writes fail, a suspended write wakes.
  void cancel() {
    cancelled_ = true;
    gate_.cancel();
  }

  // --- What the server did ----------------------------------------------
  std::optional<CallConfig> config;
  std::size_t reads = 0;  // read_message calls
  bool read_to_end = false;
  std::vector<std::string> written;
  bool write_suspended = false; // a write is waiting for the client
  std::optional<Status> status;                             // from finish
  std::optional<std::vector<Metadata::Entry>> header_block; // from finish_with_headers
  Metadata headers;                                         // response headers
  std::vector<std::string> misuse;

  bool finished() const { return status.has_value() || header_block.has_value(); }

  // --- ServerCall ---------------------------------------------------------
  const RequestHead& head() const override { return request_head; }
  Extensions& extensions() override { return request_extensions; }

  void configure(const CallConfig& c) override {
    if (reads > 0 || !written.empty() || finished()) misuse.push_back("configure after start");
    if (config) misuse.push_back("configure twice");
    config = c;
  }

  asio::awaitable<std::expected<std::optional<std::string>, Status>> read_message() override {
    if (header_block) misuse.push_back("read after finish_with_headers");
    if (read_to_end) misuse.push_back("read after end");
    ++reads;
    if (inbound.empty()) {
      read_to_end = true;
      co_return std::optional<std::string>();
    }
    auto next = std::move(inbound.front());
    inbound.pop_front();
    if (!next) co_return std::unexpected(std::move(next).error());
    co_return std::optional<std::string>(std::move(*next));
  }

  const Metadata& request_trailers() const override { return trailers; }

  Metadata& response_headers() override { return headers; }

  asio::awaitable<bool> write_message(std::string payload) override {
    if (finished()) misuse.push_back("write after finish");
    while (writes_blocked_ && !cancelled_) {
      write_suspended = true;
      gate_.expires_at(asio::steady_timer::time_point::max());
      asio::error_code ignored;
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    write_suspended = false;
    if (cancelled_) co_return false;
    written.push_back(std::move(payload));
    if (gone_after_writes && written.size() >= *gone_after_writes) cancelled_ = true;
    co_return true;
  }

  asio::awaitable<void> finish(Status s) override {
    if (finished()) misuse.push_back("finish after finish");
    status = std::move(s);
    co_return;
  }

  asio::awaitable<void> finish_with_headers(std::vector<Metadata::Entry> fields) override {
    if (finished()) misuse.push_back("finish_with_headers after finish");
    header_block = std::move(fields);
    co_return;
  }

  bool cancelled() const override { return cancelled_; }

private:
  bool writes_blocked_ = false;
  bool cancelled_ = false;
  asio::steady_timer gate_;
};

// A task spawned by a test; `done` once it completed, `failure` what it threw.
struct Task {
  bool done = false;
  std::exception_ptr failure;
};

inline std::shared_ptr<Task> spawn(asio::io_context& context, asio::awaitable<void> body) {
  auto task = std::make_shared<Task>();
  asio::co_spawn(context, std::move(body), [task](std::exception_ptr e) {
    task->failure = e;
    task->done = true;
  });
  return task;
}

// Runs handlers until `condition` holds; timers fire as they expire. False
// when the context ran out of work first.
template <class Condition>
bool run_until(asio::io_context& context, Condition condition) {
  context.restart();
  while (!condition()) {
    if (context.run_one() == 0) return condition();
  }
  return true;
}

// Runs `body` until nothing is ready to run any more (suspended timers are not
// waited for) and rethrows what it threw. True when it completed.
inline bool run_until_idle(asio::io_context& context, asio::awaitable<void> body) {
  auto task = spawn(context, std::move(body));
  context.restart();
  context.poll();
  if (task->failure) std::rethrow_exception(task->failure);
  return task->done;
}

} // namespace wuv_grpc::testing
