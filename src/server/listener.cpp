#include "server/listener.hpp"

#include "base/log.hpp"
#include "server/http_session.hpp"

#include <boost/asio/strand.hpp>

namespace velmaris::server {
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::expected<tcp::acceptor, std::string> bind_loopback(net::io_context& io, std::uint16_t first_port)
{
  std::string last_error = "no port available";
  for (unsigned port = first_port; port <= 65535; ++port) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
    acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // Windows lets a later program that asks for SO_REUSEADDR bind the same port and take
    // our connections unless the port is claimed exclusively.
    using exclusive_address = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!ec) acceptor.set_option(exclusive_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) {
      acceptor.non_blocking(true, ec);
      return acceptor;
    }
    last_error = ec.message();
  }
  return std::unexpected(last_error);
}

listener::listener(net::io_context& io, tcp::acceptor acceptor, const router& routes, const request_guard& guard,
                   net::thread_pool& work_pool)
  : io_(io), acceptor_(std::move(acceptor)), routes_(routes), guard_(guard), work_pool_(work_pool)
{
}

void listener::start() { do_accept(); }

void listener::do_accept()
{
  acceptor_.async_accept(net::make_strand(io_),
                         boost::beast::bind_front_handler(&listener::on_accept, shared_from_this()));
}

void listener::on_accept(boost::beast::error_code ec, tcp::socket socket)
{
  if (ec == net::error::operation_aborted) return;
  if (ec)
    log_line("[server] ", ec.message());
  else
    std::make_shared<http_session>(std::move(socket), routes_, guard_, work_pool_)->start();
  do_accept();
}

} // namespace velmaris::server
