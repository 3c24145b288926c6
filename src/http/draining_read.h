// Reads from a connection that tell the reactor when they have emptied the
// socket.
//
// Asio's epoll reactor starts every read with a speculative recv and waits
// for readiness only when that finds nothing; it learns that a socket is
// empty only from a read of zero bytes (the end of the stream). A connection
// that has answered and waits for its next request therefore pays a recv
// that fails with EAGAIN before every request. A read into a DrainingBuffer
// reports a short read (fewer bytes than it asked for: the socket had no more)
// the way Asio reports the end of a stream, so the reactor marks the socket
// drained; the next read is then queued without a speculative recv and runs
// on the next readiness event. Bytes arriving later always bring such an
// event, which the reactor handles under the same descriptor lock as the read
// that marked the socket drained, so nothing that arrives is left unread.
//
// The specialisation below replaces the read operation's perform step and
// nothing else (allocation, cancellation and completion stay Asio's). It is
// written against the layout of Boost 1.81's epoll reactor; on any other
// version or reactor a DrainingBuffer is an ordinary buffer.
#pragma once

#include <boost/asio.hpp>
#include <boost/version.hpp>

namespace kestrova::http {

// One buffer to read into (a mutable buffer sequence of one element).
struct DrainingBuffer {
  boost::asio::mutable_buffer buffer;

  const boost::asio::mutable_buffer* begin() const noexcept { return &buffer; }
  const boost::asio::mutable_buffer* end() const noexcept { return &buffer + 1; }
};

}  // namespace kestrova::http

#if BOOST_VERSION == 108100 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) && \
    !defined(BOOST_ASIO_DISABLE_EPOLL)
#define KESTROVA_HTTP_DRAINING_READS 1

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<kestrova::http::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const kestrova::http::DrainingBuffer& buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffers_(buffers),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const mutable_buffer& b = o->buffers_.buffer;
    if (!socket_ops::non_blocking_recv1(o->socket_, b.data(), b.size(), o->flags_,
                                        (o->state_ & socket_ops::stream_oriented) != 0, o->ec_,
                                        o->bytes_transferred_))
      return not_done;  // nothing there yet: wait for readiness
    // The end of the stream, an error, or fewer bytes than there was room for:
    // the socket is empty now.
    if ((o->state_ & socket_ops::stream_oriented) != 0 && o->bytes_transferred_ < b.size())
      return done_and_exhausted;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  kestrova::http::DrainingBuffer buffers_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

#endif
