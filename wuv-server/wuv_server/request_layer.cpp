#include "wuv_server/request_layer.hpp"

#include <chrono>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_helper/opentelemetry_helper.hpp"

namespace wuv_server::request_layer {
namespace {

using Clock = std::chrono::steady_clock;

std::string milliseconds_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return fmt::format("{} ms", ms.count());
}

// Forwards everything to the transport's call and notes when the response
// head goes out and with which status the call ends.
class TracedCall final : public wuv_grpc::ServerCall {
public:
  explicit TracedCall(wuv_grpc::ServerCall& inner) : inner_(inner) {}

  const wuv_grpc::RequestHead& head() const override { return inner_.head(); }
  wuv_grpc::Extensions& extensions() override { return inner_.extensions(); }
  void configure(const wuv_grpc::CallConfig& config) override { inner_.configure(config); }
  asio::awaitable<std::expected<std::optional<std::string>, wuv_grpc::Status>> read_message()
      override {
    return inner_.read_message();
  }
  const wuv_grpc::Metadata& request_trailers() const override { return inner_.request_trailers(); }
  wuv_grpc::Metadata& response_headers() override { return inner_.response_headers(); }

  asio::awaitable<bool> write_message(std::string payload) override {
    if (!streaming_) {
      streaming_ = true;
      WUV_DEBUG("finished processing request")
          .field("latency", milliseconds_since(start_))
          .field("status", 200);
    }
    return inner_.write_message(std::move(payload));
  }

  asio::awaitable<void> finish(wuv_grpc::Status status) override {
    const auto code = static_cast<int>(status.code);
    if (streaming_) {
      WUV_DEBUG("end of stream")
          .field("stream_duration", milliseconds_since(start_))
          .field("status", code);
    } else {
      WUV_DEBUG("finished processing request")
          .field("latency", milliseconds_since(start_))
          .field("status", code);
    }
    if (!status.ok()) {
      WUV_ERROR("response failed")
          .field("classification", fmt::format("Code: {}", code))
          .field("latency", milliseconds_since(start_));
    }
    return inner_.finish(std::move(status));
  }

  asio::awaitable<void> finish_with_headers(std::vector<wuv_grpc::Metadata::Entry> fields) override {
    std::string_view code = "0";
    for (const auto& [name, value] : fields)
      if (name == "grpc-status") code = value;
    WUV_DEBUG("finished processing request")
        .field("latency", milliseconds_since(start_))
        .field("status", code);
    if (code != "0") {
      WUV_ERROR("response failed")
          .field("classification", fmt::format("Code: {}", code))
          .field("latency", milliseconds_since(start_));
    }
    return inner_.finish_with_headers(std::move(fields));
  }

  bool cancelled() const override { return inner_.cancelled(); }

private:
  wuv_grpc::ServerCall& inner_;
  Clock::time_point start_ = Clock::now();
  bool streaming_ = false;
};

// The "request" span of a call, continuing the caller's trace context.
wuv::trace::Span request_span(const wuv_grpc::RequestHead& head) {
  namespace otel = wuv_helper::opentelemetry_helper;
  std::vector<otel::HttpHeader> headers;
  headers.reserve(head.headers.size());
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  const std::string uri = fmt::format("{}://{}{}", head.scheme, head.authority, head.path);
  const otel::RequestHead request{head.method, uri, "HTTP/2.0", headers};
  return otel::request(request);
}

} // namespace

wuv_grpc::CallHandler wrap(wuv_grpc::CallHandler next) {
  return [next = std::move(next)](wuv_grpc::ServerCall& call) -> asio::awaitable<void> {
    TracedCall traced(call);
    wuv::trace::Span span = request_span(call.head());
    // Named values only as coroutine arguments: g++ 12 mishandles class
    // temporaries passed to a coroutine.
    auto handling = next(traced);
    if (span.is_null()) {
      co_await std::move(handling);
    } else {
      co_await wuv::trace::in_span(std::move(span), std::move(handling));
    }
  };
}

} // namespace wuv_server::request_layer
