#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>

namespace VeltraneInstrument
{

// The errors by which a read or a write sees that the peer has gone: end of
// file, connection aborted, connection reset.
inline bool IsPeerGone(const boost::system::error_code& error)
{
    return error == boost::asio::error::eof || error == boost::system::error_code(ECONNABORTED, boost::system::system_category())
           || error == boost::system::error_code(ECONNRESET, boost::system::system_category());
}

} // namespace VeltraneInstrument
