#pragma once
#include "server/request_guard.hpp"
#include "http/router.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <memory>
#include <optional>

namespace velmaris::server {

// One connection: reads a request (header first, so that the route's body
// limit applies before the body arrives; a body of declared length is then
// read straight into the request), runs the router on the work pool
// and writes the answer. The pending operation owns the session.
class http_session : public std::enable_shared_from_this<http_session> {
public:
  http_session(boost::asio::ip::tcp::socket socket, const router& routes, const request_guard& guard,
               boost::asio::thread_pool& work_pool);
  void start();

private:
  void do_read_header();
  void on_read_header(boost::beast::error_code ec, std::size_t bytes);
  void on_read_body(boost::beast::error_code ec, std::size_t bytes);
  void start_declared_body(std::size_t size);
  void read_declared_body();
  void on_read_declared(boost::beast::error_code ec, std::size_t bytes);
  void read_watched_body();
  void on_read_watched(boost::beast::error_code ec, std::size_t bytes);
  void run_handler(request req, std::shared_ptr<json_body_watcher> watcher = nullptr);
  void do_write(response res);
  void on_write(bool keep_alive, boost::beast::error_code ec, std::size_t bytes);
  void refuse(response res);
  void refuse_oversized_body();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  request body_request_;  // a request whose declared body is being read into it (see start_declared_body)
  std::size_t received_ = 0; // bytes of that body in
  std::shared_ptr<response> pending_response_;
  std::shared_ptr<json_body_watcher> watcher_; // reads the body as it arrives, for routes that ask for that
  std::size_t watched_ = 0;                    // bytes of the body handed to it
  const router& routes_;
  const request_guard& guard_;
  boost::asio::thread_pool& work_pool_;
};

} // namespace velmaris::server
