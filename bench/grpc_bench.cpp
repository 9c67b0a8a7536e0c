// The gRPC transport over loopback TLS: unary calls per second (one at a time
// and 64 in flight) and server-stream throughput, plain and with zstd.
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "wuv_grpc/client.hpp"
#include "wuv_grpc/server.hpp"
#include "wuv_grpc/tls.hpp"

namespace {

using namespace wuv_grpc;

constexpr std::size_t kStreamMessage = 64 * 1024;
constexpr int kStreamMessages = 512; // 32 MiB per call

// Text-like bytes: compressible, but not trivially so.
std::string sample_payload(std::size_t size) {
  static const std::string words[] = {"feature ", "layer ", "colormap ", "42.125 ", "true ",
                                      "network ", "node ", "-7.5e3 ", "id=", "\n"};
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) out += words[rng() % 10];
  out.resize(size);
  return out;
}

struct Bench {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::unique_ptr<Server> server;
  std::unique_ptr<Client> plain_client;
  std::unique_ptr<Client> zstd_client;
  std::string stream_chunk = sample_payload(kStreamMessage);

  static asio::awaitable<void> handle(ServerCall& call, const std::string& chunk) {
    CallConfig config;
    config.accept_zstd = true;
    config.send_zstd = true;
    call.configure(config);
    auto request = co_await call.read_message();
    if (!request || !*request) {
      Status missing;
      missing.code = StatusCode::Internal;
      co_await call.finish(std::move(missing));
      co_return;
    }
    if (call.head().path == "/Bench/Stream") {
      for (int i = 0; i < kStreamMessages; ++i) {
        const bool sent = co_await call.write_message(chunk);
        if (!sent) co_return;
      }
    } else {
      co_await call.write_message(std::move(**request));
    }
    co_await call.finish(Status());
  }

  Bench() {
    auto pem = make_self_signed_certificate({"localhost"});
    auto server_tls = make_server_tls(pem->cert_pem, pem->key_pem);
    ServerOptions options;
    options.port = 0;
    options.tls = *server_tls;
    server = std::move(*Server::start(io.get_executor(), options,
                                      [this](ServerCall& call) { return handle(call, stream_chunk); }));
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
      threads.emplace_back([this] { io.run(); });
    ClientOptions copts;
    copts.tls = *make_client_tls(pem->cert_pem);
    copts.server_name = "localhost";
    copts.max_message_size = 64 * 1024 * 1024;
    const auto port = server->local_endpoint().port();
    plain_client = std::move(*run(Client::connect("127.0.0.1", port, copts)));
    copts.send_zstd = copts.accept_zstd = true;
    zstd_client = std::move(*run(Client::connect("127.0.0.1", port, copts)));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }

  Client& client(bool zstd) { return zstd ? *zstd_client : *plain_client; }
};

Bench& bench() {
  static Bench* b = new Bench(); // lives to the end of the process
  return *b;
}

void BM_UnarySequential(benchmark::State& state) {
  auto& b = bench();
  auto& client = b.client(state.range(0) != 0);
  const std::string payload = sample_payload(200);
  for (auto _ : state) {
    auto r = b.run(client.unary("/Bench/Unary", payload));
    if (!r.status.ok()) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnarySequential)->Arg(0)->Arg(1)->ArgName("zstd")->UseRealTime();

void BM_Unary64InFlight(benchmark::State& state) {
  auto& b = bench();
  auto& client = b.client(state.range(0) != 0);
  const std::string payload = sample_payload(200);
  constexpr int kInFlight = 64;
  for (auto _ : state) {
    std::atomic<int> failures{0};
    std::vector<std::future<void>> done;
    done.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
      auto one = [&]() -> asio::awaitable<void> {
        std::string path = "/Bench/Unary";
        std::string body = payload;
        auto r = co_await client.unary(std::move(path), std::move(body));
        if (!r.status.ok()) ++failures;
      };
      done.push_back(asio::co_spawn(b.io, std::move(one), asio::use_future));
    }
    for (auto& f : done) f.get();
    if (failures) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_Unary64InFlight)->Arg(0)->Arg(1)->ArgName("zstd")->UseRealTime();

void BM_ServerStream(benchmark::State& state) {
  auto& b = bench();
  auto& client = b.client(state.range(0) != 0);
  for (auto _ : state) {
    auto r = b.run(client.unary("/Bench/Stream", "go"));
    if (!r.status.ok() || r.messages.size() != kStreamMessages) state.SkipWithError("stream failed");
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kStreamMessages} * kStreamMessage);
}
BENCHMARK(BM_ServerStream)->Arg(0)->Arg(1)->ArgName("zstd")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
