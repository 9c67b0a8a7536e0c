// The server and client transports against each other over loopback TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <asio.hpp>

#include "wuv_grpc/client.hpp"
#include "wuv_grpc/headers.hpp"
#include "wuv_grpc/server.hpp"
#include "wuv_grpc/tls.hpp"

namespace wuv_grpc {
namespace {

using Handler = std::function<asio::awaitable<void>(ServerCall&)>;
using namespace std::chrono_literals;

// Polls `counter` until it has stopped moving; gives its value. Used to see
// that a producer is held back, not to measure time.
int settled(const std::atomic<int>& counter) {
  int last = -1;
  int stable = 0;
  for (int i = 0; i < 3000 && stable < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    const int now = counter.load();
    if (now == last) {
      ++stable;
    } else {
      stable = 0;
      last = now;
    }
  }
  return last;
}

class Transport : public ::testing::Test {
protected:
  void SetUp() override {
    auto pem = make_self_signed_certificate({"localhost", "127.0.0.1"});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    auto server_tls = make_server_tls(pem->cert_pem, pem->key_pem);
    ASSERT_TRUE(server_tls.has_value()) << server_tls.error();
    auto client_tls = make_client_tls(pem->cert_pem);
    ASSERT_TRUE(client_tls.has_value()) << client_tls.error();
    client_options_.tls = *client_tls;
    client_options_.server_name = "localhost";

    ServerOptions options;
    options.port = 0;
    options.tls = *server_tls;
    auto server = Server::start(io_.get_executor(), options, [this](ServerCall& call) {
      return dispatch(call);
    });
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    port_ = server_->local_endpoint().port();
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    client_.reset();
    if (server_) server_->stop();
    work_.reset();
    // Give closing connections their moment, then stop the loop.
    std::this_thread::sleep_for(50ms);
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  asio::awaitable<void> dispatch(ServerCall& call) {
    auto it = handlers_.find(call.head().path);
    if (it == handlers_.end()) {
      Status unknown = make_status(StatusCode::Unimplemented, "");
      co_await call.finish(std::move(unknown));
      co_return;
    }
    co_await it->second(call);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  Client& client() {
    if (!client_) {
      auto c = run(Client::connect("127.0.0.1", port_, client_options_));
      if (!c) throw std::runtime_error(c.error());
      client_ = std::move(*c);
    }
    return *client_;
  }

  // Reads one message and echoes it; copies "x-token-bin" into the answer.
  static asio::awaitable<void> echo(ServerCall& call, bool zstd) {
    CallConfig config;
    config.accept_zstd = zstd;
    config.send_zstd = zstd;
    call.configure(config);
    auto first = co_await call.read_message();
    if (!first) {
      co_await call.finish(first.error());
      co_return;
    }
    if (!*first) {
      Status missing = make_status(StatusCode::Internal, "Missing request message.");
      co_await call.finish(std::move(missing));
      co_return;
    }
    if (auto token = call.head().headers.get("x-token-bin"))
      call.response_headers().add("x-token-bin", std::string(*token));
    call.response_headers().add("grpc-status", "5"); // reserved: dropped
    co_await call.write_message(**first);
    co_await call.finish(Status());
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  ClientOptions client_options_;
  std::unique_ptr<Client> client_;
  std::map<std::string, Handler> handlers_;
};

TEST_F(Transport, UnaryCallCarriesHeadMessageAndTrailers) {
  handlers_["/t/Echo"] = [](ServerCall& call) { return echo(call, false); };
  Metadata md;
  md.add("x-token-bin", std::string("\x00\xff\x10", 3));
  auto r = run(client().unary("/t/Echo", "ping", md));
  EXPECT_TRUE(r.status.ok()) << r.status.message;
  EXPECT_EQ(r.messages, std::vector<std::string>{"ping"});
  const std::vector<Metadata::Entry> head{
      {":status", "200"}, {"x-token-bin", "AP8Q"}, {"content-type", "application/grpc"}};
  EXPECT_EQ(r.head, head);
  EXPECT_FALSE(r.trailers_only);
  EXPECT_EQ(r.raw_trailers, (std::vector<Metadata::Entry>{{"grpc-status", "0"}}));
}

TEST_F(Transport, ErrorBeforeAnyMessageIsTrailersOnly) {
  handlers_["/t/Deny"] = [](ServerCall& call) -> asio::awaitable<void> {
    call.response_headers().add("session_id", "abc");
    Status s = make_status(StatusCode::PermissionDenied, "no right: 50% \xc3\xa9");
    s.details = "\"Internal\"";
    s.metadata.add("grpc-accept-encoding", "identity");
    co_await call.finish(std::move(s));
  };
  auto r = run(client().unary("/t/Deny", "x"));
  EXPECT_TRUE(r.trailers_only);
  const std::vector<Metadata::Entry> head{
      {":status", "200"},
      {"content-type", "application/grpc"},
      {"grpc-status", "7"},
      {"grpc-message", "no right: 50%25 %C3%A9"},
      {"grpc-status-details-bin", "IkludGVybmFsIg"},
      {"grpc-accept-encoding", "identity"},
      {"session_id", "abc"},
  };
  EXPECT_EQ(r.head, head);
  EXPECT_TRUE(r.raw_trailers.empty());
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.status.code, StatusCode::PermissionDenied);
  EXPECT_EQ(r.status.message, "no right: 50% \xc3\xa9");
  EXPECT_EQ(r.status.details, "\"Internal\"");
}

TEST_F(Transport, FinishWithHeadersSendsExactlyThoseFields) {
  handlers_["/t/Unimpl"] = [](ServerCall& call) -> asio::awaitable<void> {
    std::vector<Metadata::Entry> fields{{"grpc-status", "12"}, {"content-type", "application/grpc"}};
    co_await call.finish_with_headers(std::move(fields));
  };
  auto r = run(client().unary("/t/Unimpl", std::string(100000, 'b')));
  const std::vector<Metadata::Entry> head{
      {":status", "200"}, {"grpc-status", "12"}, {"content-type", "application/grpc"}};
  EXPECT_EQ(r.head, head);
  EXPECT_EQ(r.status.code, StatusCode::Unimplemented);
}

TEST_F(Transport, ServerStreamWaitsForASlowClient) {
  constexpr int kMessages = 400;
  const std::string chunk(64 * 1024, 's');
  std::atomic<int> produced{0};
  handlers_["/t/Stream"] = [&](ServerCall& call) -> asio::awaitable<void> {
    (void)co_await call.read_message();
    for (int i = 0; i < kMessages; ++i) {
      const bool sent = co_await call.write_message(chunk);
      if (!sent) co_return;
      ++produced;
    }
    co_await call.finish(Status());
  };
  auto call = run(client().start_call("/t/Stream"));
  ASSERT_TRUE(call);
  run(call->write("go"));
  run(call->close_send());

  // The client reads nothing: the producer must stop after what the windows
  // and the send buffer hold (1 MiB + 256 KiB here, about 20 messages).
  const int held = settled(produced);
  EXPECT_LT(held, 40);

  int received = 0;
  for (;;) {
    auto m = run(call->read());
    ASSERT_TRUE(m.has_value()) << m.error().message;
    if (!*m) break;
    ASSERT_EQ(**m, chunk);
    ++received;
  }
  EXPECT_EQ(received, kMessages);
  EXPECT_TRUE(run(call->finish()).ok());
}

TEST_F(Transport, UnreadUploadStallsTheClient) {
  constexpr int kMessages = 300;
  const std::string chunk(64 * 1024, 'u');
  std::atomic<bool> go{false};
  handlers_["/t/Upload"] = [&](ServerCall& call) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!go) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::size_t bytes = 0;
    for (;;) {
      auto m = co_await call.read_message();
      if (!m) {
        co_await call.finish(m.error());
        co_return;
      }
      if (!*m) break;
      bytes += (*m)->size();
    }
    std::string answer = std::to_string(bytes);
    co_await call.write_message(std::move(answer));
    co_await call.finish(Status());
  };
  auto call = run(client().start_call("/t/Upload"));
  ASSERT_TRUE(call);
  std::atomic<int> written{0};
  auto writer = asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kMessages; ++i) {
          const bool sent = co_await call->write(chunk);
          if (!sent) co_return;
          ++written;
        }
        co_await call->close_send();
      },
      asio::use_future);

  // The handler reads nothing: the writer must stall once the server's
  // stream window and the client's send buffer are full.
  const int held = settled(written);
  EXPECT_LT(held, 40);

  go = true;
  writer.get();
  EXPECT_EQ(written.load(), kMessages);
  auto answer = run(call->read());
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::to_string(std::size_t{kMessages} * chunk.size()));
  EXPECT_TRUE(run(call->finish()).ok());
}

TEST_F(Transport, ClientResetCancelsTheHandler) {
  std::promise<std::pair<bool, bool>> seen; // {wait aborted, call cancelled}
  std::promise<void> started;
  handlers_["/t/Hang"] = [&](ServerCall& call) -> asio::awaitable<void> {
    (void)co_await call.read_message();
    started.set_value();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    bool aborted = false;
    try {
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
    }
    seen.set_value({aborted, call.cancelled()});
  };
  auto call = run(client().start_call("/t/Hang"));
  ASSERT_TRUE(call);
  run(call->write("x"));
  started.get_future().get();
  call->cancel();
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::pair(true, true));
  EXPECT_EQ(run(call->finish()).code, StatusCode::Cancelled);
}

TEST_F(Transport, ResetWakesAWriterHeldByBackPressure) {
  std::promise<bool> last_write;
  std::atomic<int> produced{0};
  handlers_["/t/Flood"] = [&](ServerCall& call) -> asio::awaitable<void> {
    const std::string chunk(64 * 1024, 'f');
    for (;;) {
      const bool sent = co_await call.write_message(chunk);
      if (!sent) break;
      ++produced;
    }
    last_write.set_value(call.cancelled());
  };
  auto call = run(client().start_call("/t/Flood"));
  ASSERT_TRUE(call);
  run(call->close_send());
  settled(produced);
  call->cancel();
  auto result = last_write.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(Transport, ThrowingHandlerEndsOnlyItsOwnCall) {
  handlers_["/t/Throw"] = [](ServerCall&) -> asio::awaitable<void> {
    throw std::runtime_error("handler broke");
    co_return;
  };
  handlers_["/t/Echo"] = [](ServerCall& call) { return echo(call, false); };
  auto failed = run(client().unary("/t/Throw", "x"));
  EXPECT_EQ(failed.status.code, StatusCode::Internal);
  EXPECT_EQ(failed.status.message, "handler broke");
  EXPECT_TRUE(failed.trailers_only);
  auto ok = run(client().unary("/t/Echo", "still here"));
  EXPECT_TRUE(ok.status.ok());
  EXPECT_EQ(ok.messages, std::vector<std::string>{"still here"});
}

TEST_F(Transport, ZstdBothWays) {
  handlers_["/t/Echo"] = [](ServerCall& call) { return echo(call, true); };
  client_options_.send_zstd = true;
  client_options_.accept_zstd = true;
  const std::string big(1 << 20, 'z');
  auto r = run(client().unary("/t/Echo", big));
  EXPECT_TRUE(r.status.ok()) << r.status.message;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], big);
  const std::vector<Metadata::Entry> head{{":status", "200"},
                                          {"content-type", "application/grpc"},
                                          {"grpc-encoding", "zstd"}};
  EXPECT_EQ(r.head, head);
}

TEST_F(Transport, ZstdRequestToAServiceWithoutItIsRefused) {
  handlers_["/t/Plain"] = [](ServerCall& call) { return echo(call, false); };
  client_options_.send_zstd = true;
  auto r = run(client().unary("/t/Plain", "x"));
  EXPECT_TRUE(r.trailers_only);
  EXPECT_EQ(r.status.code, StatusCode::Unimplemented);
  EXPECT_EQ(r.status.message, "Content is compressed with `zstd` which isn't supported");
  EXPECT_EQ(r.status.metadata.get("grpc-accept-encoding"), "identity");
}

TEST_F(Transport, RequestTrailersAndFaultsReachTheHandler) {
  handlers_["/t/Sum"] = [](ServerCall& call) -> asio::awaitable<void> {
    std::string all;
    for (;;) {
      auto m = co_await call.read_message();
      if (!m) {
        co_await call.finish(m.error());
        co_return;
      }
      if (!*m) break;
      all += **m;
    }
    co_await call.write_message(all);
    co_await call.finish(Status());
  };
  {
    auto call = run(client().start_call("/t/Sum"));
    ASSERT_TRUE(call);
    run(call->write_raw(std::string("\0\0\0\0\2ab\0\0\0\0\1c", 13)));
    run(call->close_send());
    auto m = run(call->read());
    ASSERT_TRUE(m.has_value() && m->has_value());
    EXPECT_EQ(**m, "abc");
    EXPECT_TRUE(run(call->finish()).ok());
  }
  {
    auto call = run(client().start_call("/t/Sum"));
    ASSERT_TRUE(call);
    run(call->write_raw(std::string("\0\0\0\0\5ab", 7)));
    run(call->close_send());
    const Status s = run(call->finish());
    EXPECT_EQ(s.code, StatusCode::Internal);
    EXPECT_EQ(s.message, "Unexpected EOF decoding stream.");
  }
}

TEST_F(Transport, ClientRefusesAServerNameTheCertificateDoesNotShow) {
  client_options_.server_name = "elsewhere.example";
  auto c = run(Client::connect("127.0.0.1", port_, client_options_));
  EXPECT_FALSE(c.has_value());
}

TEST(Tls, RefusesKeysThatDoNotMatch) {
  auto a = make_self_signed_certificate({"localhost"});
  auto b = make_self_signed_certificate({"localhost"});
  ASSERT_TRUE(a && b);
  auto mismatch = make_server_tls(a->cert_pem, b->key_pem);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().starts_with("private key refused: ")) << mismatch.error();
  EXPECT_NE(mismatch.error().find("key values mismatch"), std::string::npos) << mismatch.error();
  auto garbage = make_server_tls("not pem", a->key_pem);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("no certificate in the certificate PEM")) << garbage.error();
}

} // namespace
} // namespace wuv_grpc
