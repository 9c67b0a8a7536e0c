#include "wuv_grpc/h2_connection.hpp"

#include <algorithm>
#include <cstring>


namespace wuv_grpc::detail {
namespace {

// A peer's header block beyond this is refused (the stream is reset), so
// that a stream of small fields cannot grow without end.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 256 * 1024;
// The largest DATA frame we accept (the protocol allows up to 16 MiB - 1).
constexpr uint32_t kMaxFrameSize = 256 * 1024;

class PlainStream final : public ByteStream {
public:
  explicit PlainStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    asio::error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? 0 : n;
  }
  asio::awaitable<bool> write_all(asio::const_buffer buffer) override {
    asio::error_code ec;
    co_await asio::async_write(socket_, buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  void close() noexcept override {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

private:
  asio::ip::tcp::socket socket_;
};

class TlsStream final : public ByteStream {
public:
  explicit TlsStream(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream)
      : stream_(std::move(stream)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    asio::error_code ec;
    const std::size_t n =
        co_await stream_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? 0 : n;
  }
  asio::awaitable<bool> write_all(asio::const_buffer buffer) override {
    asio::error_code ec;
    co_await asio::async_write(*stream_, buffer, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  void close() noexcept override {
    asio::error_code ec;
    stream_->lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    stream_->lowest_layer().close(ec);
  }

private:
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
};

std::vector<nghttp2_nv> to_nv(const std::vector<Metadata::Entry>& fields) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(fields.size());
  for (const auto& [name, value] : fields)
    nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                            name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  return nv;
}

} // namespace

std::unique_ptr<ByteStream> plain_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainStream>(std::move(socket));
}

std::unique_ptr<ByteStream> tls_stream(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream) {
  return std::make_unique<TlsStream>(std::move(stream));
}

void H2Stream::notify() {
  if (waiters.empty()) return;
  auto pending = std::move(waiters);
  waiters.clear();
  for (auto& w : pending)
    if (!w()) waiters.push_back(std::move(w));
}

// The nghttp2 callbacks; `user` is the connection.
struct Callbacks {
  static H2Connection& conn(void* user) { return *static_cast<H2Connection*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = conn(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (c.role_ == H2Connection::Role::Server && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto s = std::make_shared<H2Stream>();
      s->id = frame->hd.stream_id;
      c.streams_[s->id] = std::move(s);
      return 0;
    }
    if (auto s = c.find(frame->hd.stream_id); s && s->headers_done) s->in_trailers = true;
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto s = conn(user).find(frame->hd.stream_id);
    if (!s) return 0;
    auto& fields = s->in_trailers ? s->raw_trailers : s->raw_headers;
    s->header_bytes += namelen + valuelen + 32; // 32: the per-field overhead HTTP/2 counts
    if (s->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    fields.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                        std::string(reinterpret_cast<const char*>(value), valuelen));
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = conn(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto s = c.find(frame->hd.stream_id);
    if (!s) return 0;
    const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      const bool informational = c.role_ == H2Connection::Role::Client && !s->headers_done &&
                                 !s->raw_headers.empty() && s->raw_headers.front().first == ":status" &&
                                 s->raw_headers.front().second.starts_with('1');
      if (informational) {
        s->raw_headers.clear();
        return 0;
      }
      if (!s->headers_done) {
        s->headers_done = true;
        s->headers_ended_stream = end;
        if (c.role_ == H2Connection::Role::Server) c.on_request(s);
      }
    }
    if (end) s->recv_end = true;
    c.mark(*s);
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session* session, uint8_t, int32_t stream_id,
                                const uint8_t* data, size_t len, void* user) {
    auto& c = conn(user);
    auto s = c.find(stream_id);
    if (!s) {
      nghttp2_session_consume_connection(session, len);
      return 0;
    }
    if (s->discard_input) {
      nghttp2_session_consume(session, stream_id, len);
      return 0;
    }
    s->inbuf.append(reinterpret_cast<const char*>(data), len);
    s->unconsumed += len;
    c.mark(*s);
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto& c = conn(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    auto s = c.find(frame->hd.stream_id);
    if (!s) return 0;
    s->sent_end = true;
    // The answer is complete but the request is still arriving: stop it
    // without signalling an error.
    if (c.role_ == H2Connection::Role::Server && !s->recv_end)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    return 0;
  }

  // DATA frames as large as the peer and the windows allow, not the 16 KiB
  // the library picks by default: fewer frames per message.
  static ssize_t data_length(nghttp2_session*, uint8_t, int32_t, int32_t session_window,
                             int32_t stream_window, uint32_t remote_max_frame_size, void*) {
    const int64_t n = std::min<int64_t>({session_window, stream_window, remote_max_frame_size});
    return static_cast<ssize_t>(std::max<int64_t>(n, 1));
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user) {
    conn(user).stream_closed(stream_id, error_code);
    return 0;
  }

  static ssize_t read_body(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source*, void* user) {
    auto& c = conn(user);
    auto s = c.find(stream_id);
    if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::size_t n = std::min(length, s->pending_out());
    if (n > 0) std::memcpy(buf, s->outbuf.data() + s->out_off, n);
    s->out_off += n;
    if (s->out_off == s->outbuf.size()) {
      s->outbuf.clear();
      s->out_off = 0;
    } else if (s->out_off > s->outbuf.size() / 2) {
      s->outbuf.erase(0, s->out_off);
      s->out_off = 0;
    }
    if (s->pending_out() == 0 && s->out_end) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!s->out_trailers.empty()) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        auto nv = to_nv(s->out_trailers);
        if (nghttp2_submit_trailer(session, stream_id, nv.data(), nv.size()) != 0)
          return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    } else if (n == 0) {
      s->data_deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    c.mark(*s);
    return static_cast<ssize_t>(n);
  }
};

H2Connection::H2Connection(asio::any_io_executor strand, std::unique_ptr<ByteStream> io, Role role)
    : strand_(std::move(strand)), io_(std::move(io)), role_(role), wake_(strand_) {}

H2Connection::~H2Connection() {
  if (session_) nghttp2_session_del(session_);
}

nghttp2_data_provider H2Connection::body_provider() noexcept {
  nghttp2_data_provider p{};
  p.source.ptr = nullptr;
  p.read_callback = &Callbacks::read_body;
  return p;
}

bool H2Connection::open(std::uint32_t max_concurrent_streams) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &Callbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_data_source_read_length_callback(cbs, &Callbacks::data_length);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Windows are given back as readers take data, never by the library.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  const int rv = role_ == Role::Server ? nghttp2_session_server_new2(&session_, cbs, this, opt)
                                       : nghttp2_session_client_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) {
    error_ = nghttp2_strerror(rv);
    session_ = nullptr;
    return false;
  }
  std::vector<nghttp2_settings_entry> settings{
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrameSize}};
  if (role_ == Role::Server)
    settings.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams});
  else
    settings.push_back({NGHTTP2_SETTINGS_ENABLE_PUSH, 0});
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0 ||
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) != 0) {
    error_ = "cannot queue HTTP/2 settings";
    return false;
  }
  return true;
}

std::shared_ptr<H2Stream> H2Connection::find(std::int32_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void H2Connection::add_stream(std::shared_ptr<H2Stream> stream) {
  streams_[stream->id] = std::move(stream);
}

bool H2Connection::submit_response(H2Stream& stream, const std::vector<Metadata::Entry>& fields,
                                   bool with_body) {
  if (dead_ || stream.closed) return false;
  auto nv = to_nv(fields);
  nghttp2_data_provider provider = body_provider();
  const int rv = nghttp2_submit_response(session_, stream.id, nv.data(), nv.size(),
                                         with_body ? &provider : nullptr);
  if (rv != 0) return false;
  stream.head_submitted = true;
  wake_writer();
  return true;
}

std::shared_ptr<H2Stream> H2Connection::submit_request(const std::vector<Metadata::Entry>& fields) {
  if (dead_) return nullptr;
  auto nv = to_nv(fields);
  nghttp2_data_provider provider = body_provider();
  const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, nullptr);
  if (id < 0) return nullptr;
  auto s = std::make_shared<H2Stream>();
  s->id = id;
  s->head_submitted = true;
  streams_[id] = s;
  wake_writer();
  return s;
}

void H2Connection::reset_stream(H2Stream& stream, std::uint32_t error_code) {
  if (dead_ || stream.closed) return;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, error_code);
  wake_writer();
}

void H2Connection::mark(H2Stream& stream) {
  if (auto s = find(stream.id); s && s.get() == &stream) dirty_.push_back(std::move(s));
}

void H2Connection::flush_notifications() {
  while (!dirty_.empty()) {
    auto batch = std::move(dirty_);
    dirty_.clear();
    for (auto& s : batch) s->notify();
  }
}

void H2Connection::wake_writer() {
  write_wanted_ = true;
  wake_.cancel();
}

void H2Connection::consume(H2Stream& stream, std::size_t n) {
  n = std::min(n, stream.unconsumed);
  stream.unconsumed -= n;
  if (dead_ || stream.closed || n == 0) return;
  nghttp2_session_consume(session_, stream.id, n);
  wake_writer();
}

void H2Connection::resume(H2Stream& stream) {
  if (dead_ || stream.closed) return;
  if (stream.data_deferred) {
    stream.data_deferred = false;
    nghttp2_session_resume_data(session_, stream.id);
  }
  wake_writer();
}

void H2Connection::close() {
  if (dead_) return;
  if (session_) {
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
    wake_writer();
  }
  // The writer sends the GOAWAY, then finds nothing more to do and ends.
  // A peer that stops reading must not keep us: close the socket soon.
  auto timer = std::make_shared<asio::steady_timer>(strand_, std::chrono::seconds(1));
  timer->async_wait([self = shared_from_this(), timer](const asio::error_code&) {
    self->fail("connection closed");
  });
}

void H2Connection::fail(std::string error) {
  if (dead_) return;
  dead_ = true;
  error_ = std::move(error);
  io_->close();
  wake_.cancel();
}

void H2Connection::stream_closed(std::int32_t id, std::uint32_t error_code) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  auto s = it->second;
  streams_.erase(it);
  s->closed = true;
  s->close_error = error_code;
  const bool complete = role_ == Role::Server ? s->sent_end : s->recv_end;
  s->reset = error_code != NGHTTP2_NO_ERROR || !complete;
  if (s->unconsumed > 0 && !dead_) nghttp2_session_consume_connection(session_, s->unconsumed);
  s->unconsumed = 0;
  if (s->reset && s->on_reset) s->on_reset();
  dirty_.push_back(std::move(s));
}

asio::awaitable<void> H2Connection::reader() {
  std::vector<uint8_t> buf(kReadChunk);
  while (!dead_) {
    const std::size_t n = co_await io_->read_some(asio::buffer(buf));
    if (dead_) break;
    if (n == 0) {
      fail("connection closed by peer");
      break;
    }
    const auto rv = nghttp2_session_mem_recv(session_, buf.data(), n);
    flush_notifications();
    if (rv < 0) {
      fail(nghttp2_strerror(static_cast<int>(rv)));
      break;
    }
    wake_writer();
  }
}

asio::awaitable<void> H2Connection::writer() {
  std::string out;
  while (!dead_) {
    write_wanted_ = false;
    out.clear();
    while (out.size() < kWriteChunk) {
      const uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        fail(nghttp2_strerror(static_cast<int>(n)));
        break;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    flush_notifications();
    if (dead_) break;
    if (!out.empty()) {
      // A named result: g++ 12 can mislay a coroutine frame around a co_await
      // inside a condition.
      const bool written = co_await io_->write_all(asio::buffer(out));
      if (!written) fail("write failed");
      continue;
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      fail("connection finished");
      break;
    }
    if (write_wanted_) continue;
    wake_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void H2Connection::start_writer() {
  auto write_loop = [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->writer();
  };
  asio::co_spawn(strand_, std::move(write_loop), asio::detached);
}

asio::awaitable<void> H2Connection::run() {
  auto self = shared_from_this();
  start_writer();
  co_await reader();
  // Every stream still open ends now: its waiters wake and see it closed.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, s] : streams) {
    s->closed = true;
    s->reset = true;
    if (s->on_reset) s->on_reset();
    dirty_.push_back(s);
  }
  flush_notifications();
}

} // namespace wuv_grpc::detail
