#include "server/http_session.hpp"

#include "base/log.hpp"
#include "http/json_body_watcher.hpp"
#include "platform/memory_hints.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

namespace velmaris::server {
namespace beast = boost::beast;
namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {
constexpr auto header_timeout = 60s;
constexpr auto body_timeout = 300s;
} // namespace

http_session::http_session(net::ip::tcp::socket socket, const router& routes, const request_guard& guard,
                           net::thread_pool& work_pool)
  : stream_(std::move(socket)), routes_(routes), guard_(guard), work_pool_(work_pool)
{
}

void http_session::start()
{
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&http_session::do_read_header, shared_from_this()));
}

void http_session::do_read_header()
{
  parser_.emplace();
  parser_->header_limit(64 * 1024);
  // The route, known once the header is in, decides the limit; the parser
  // checks a declared length only while it reads the header, against the
  // largest limit of any route.
  parser_->body_limit(document_body_limit);
  stream_.expires_after(header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&http_session::on_read_header, shared_from_this()));
}

void http_session::on_read_header(beast::error_code ec, std::size_t)
{
  // A declared length over every limit stops the parser after a complete header.
  bool oversized = ec == http::error::body_limit;
  if (ec && !oversized) return; // closed, timed out or malformed: nothing to answer
  const auto& header = parser_->get();
  if (!guard_.admits(header)) return refuse(empty_response(http::status::forbidden));
  if (oversized) return refuse_oversized_body();
  auto limit = routes_.body_limit(header.target(), header.method());
  if (auto declared = parser_->content_length(); declared && *declared > limit) return refuse_oversized_body();
  parser_->body_limit(limit); // applies to chunked bodies as they arrive
  stream_.expires_after(body_timeout);
  watcher_ = routes_.watch_body(parser_->get());
  if (auto declared = parser_->content_length(); declared && *declared > 0 && !parser_->is_done())
    return start_declared_body(static_cast<std::size_t>(*declared));
  buffer_.reserve(256 * 1024); // large bodies arrive in large reads
  if (watcher_) {
    watched_ = 0;
    return read_watched_body();
  }
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&http_session::on_read_body, shared_from_this()));
}

// A body of declared length goes from the socket straight into the
// request's body, in reads as large as what has arrived: no copy through
// the read buffer, no clearing of the room before each read, and fewer
// wake-ups than the parser's reads of at most 64 KiB. The room for all of it
// is made at once and grown over bytes that the reads then write.
void http_session::start_declared_body(std::size_t size)
{
  body_request_ = parser_->release();
  parser_.reset();
  auto& body = body_request_.body();
  platform::take_large_text(body, size);
  body.resize_and_overwrite(size, [](char*, std::size_t length) { return length; });
  // What came with the header's last read, and no more than the body: a
  // request sent after it stays in the buffer for the next header.
  received_ = net::buffer_copy(net::buffer(body.data(), size), buffer_.data());
  buffer_.consume(received_);
  if (watcher_ && received_ > 0) watcher_->feed(std::string_view(body).substr(0, received_));
  read_declared_body();
}

void http_session::read_declared_body()
{
  auto& body = body_request_.body();
  if (received_ == body.size()) {
    stream_.expires_never();
    if (watcher_) watcher_->finish();
    return run_handler(std::move(body_request_), std::move(watcher_));
  }
  stream_.async_read_some(net::buffer(body.data() + received_, body.size() - received_),
                          beast::bind_front_handler(&http_session::on_read_declared, shared_from_this()));
}

void http_session::on_read_declared(beast::error_code ec, std::size_t bytes)
{
  if (ec) { // closed or timed out before the whole body came: nothing to answer
    watcher_.reset();
    body_request_ = {};
    return;
  }
  if (watcher_) watcher_->feed(std::string_view(body_request_.body()).substr(received_, bytes));
  received_ += bytes;
  read_declared_body();
}

// The body a piece at a time, each piece handed to the watcher as soon as it
// is in, so that reading the body and working through it overlap.
void http_session::read_watched_body()
{
  if (parser_->is_done()) {
    watcher_->finish();
    stream_.expires_never();
    return run_handler(parser_->release(), std::move(watcher_));
  }
  http::async_read_some(stream_, buffer_, *parser_,
                        beast::bind_front_handler(&http_session::on_read_watched, shared_from_this()));
}

void http_session::on_read_watched(beast::error_code ec, std::size_t)
{
  if (ec == http::error::body_limit) {
    watcher_.reset();
    return refuse_oversized_body();
  }
  if (ec) return watcher_.reset();
  std::string_view body = parser_->get().body();
  watcher_->feed(body.substr(watched_));
  watched_ = body.size();
  read_watched_body();
}

void http_session::on_read_body(beast::error_code ec, std::size_t)
{
  if (ec == http::error::body_limit) return refuse_oversized_body();
  if (ec) return;
  stream_.expires_never();
  run_handler(parser_->release());
}

void http_session::run_handler(request req, std::shared_ptr<json_body_watcher> watcher)
{
  net::post(work_pool_, [self = shared_from_this(), req = std::move(req), watcher = std::move(watcher)]() mutable {
    response res;
    try {
      res = self->routes_.handle(req, watcher.get());
    } catch (const std::exception& error) {
      log_line("[server] ", error.what());
      res = json_error(http::status::internal_server_error, error.what());
    }
    // What read the body goes before the answer: a temporary file it started
    // for a body that was refused is removed by then.
    watcher.reset();
    res.keep_alive(req.keep_alive());
    platform::keep_large_text(std::move(req.body()));
    net::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable { self->do_write(std::move(res)); });
  });
}

void http_session::refuse_oversized_body()
{
  refuse(text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"));
}

void http_session::refuse(response res)
{
  res.keep_alive(false);
  do_write(std::move(res));
}

void http_session::do_write(response res)
{
  pending_response_ = std::make_shared<response>(std::move(res));
  bool keep_alive = pending_response_->keep_alive();
  stream_.expires_after(body_timeout);
  http::async_write(stream_, *pending_response_,
                    beast::bind_front_handler(&http_session::on_write, shared_from_this(), keep_alive));
}

void http_session::on_write(bool keep_alive, beast::error_code ec, std::size_t)
{
  pending_response_.reset();
  if (ec) return;
  if (!keep_alive) {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    return;
  }
  do_read_header();
}

} // namespace velmaris::server
