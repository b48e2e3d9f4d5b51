#pragma once

#include "TestClient.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace Ksm7100Test
{

// One TCP connection on loopback: the client end and the accepted server
// socket with its own I/O service, as the TCP manager hands them to a
// SocketConnection.
struct LoopbackPair
{
    LoopbackPair()
        : acceptor(acceptorService, {boost::asio::ip::address_v4::loopback(), 0}),
          client(acceptor.local_endpoint().port())
    {
        acceptor.accept(*socket);
    }

    boost::asio::io_service acceptorService;
    boost::asio::ip::tcp::acceptor acceptor;
    TestClient client;
    std::shared_ptr<boost::asio::io_service> service = std::make_shared<boost::asio::io_service>();
    std::shared_ptr<boost::asio::ip::tcp::socket> socket = std::make_shared<boost::asio::ip::tcp::socket>(*service);
};

} // namespace Ksm7100Test
