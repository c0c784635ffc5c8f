#pragma once
#include "server/request_guard.hpp"
#include "http/router.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <expected>
#include <memory>

namespace velmaris::server {

// Binds the first free port from `first_port` upward on 127.0.0.1: the real
// listener itself is bound, so two instances started together never share one.
std::expected<boost::asio::ip::tcp::acceptor, std::string> bind_loopback(boost::asio::io_context& io,
                                                                         std::uint16_t first_port);

// Accepts connections and hands each to its own session.
class listener : public std::enable_shared_from_this<listener> {
public:
  listener(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, const router& routes,
           const request_guard& guard, boost::asio::thread_pool& work_pool);
  void start();

private:
  void do_accept();
  void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const router& routes_;
  const request_guard& guard_;
  boost::asio::thread_pool& work_pool_;
};

} // namespace velmaris::server
