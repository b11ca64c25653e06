// Boost.Asio, compiled once for every layer of the server
// (BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
