/*
 * Classifies errno values and turns NetError values into user text, names and numeric codes. The
 * number of a failed system call goes through IoError::from_errno and then net_error_from_io,
 * which settles whether callers see Timeout or Io. The kind of an error decides which of its other
 * fields are read.
 */
#include "net/net_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx::net {

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ, since two equal case labels do not compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return IoKind::WouldBlock;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case EINVAL:
      return IoKind::InvalidInput;
    case EHOSTUNREACH:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    default:
      return IoKind::Other;
  }
}

IoError IoError::from_errno(int err) {
  return IoError{io_kind_from_errno(err), err, nullptr};
}

std::string IoError::text() const {
  if (message) return message;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (os error %d)", std::strerror(os_code), os_code);
  return buf;
}

std::string net_error_display(const NetError& e) {
  char buf[64];
  switch (e.kind) {
    case NetErrorKind::Io:
      return "I/O error: " + e.io.text();
    case NetErrorKind::Tls:
      return "TLS error: " + e.tls;
    case NetErrorKind::Handshake:
      // A null text prints as empty, because adding a null char pointer to a std::string is
      // undefined.
      return std::string("WebSocket handshake failed: ") + (e.text ? e.text : "");
    case NetErrorKind::Protocol:
      return std::string("protocol error: ") + (e.text ? e.text : "");
    case NetErrorKind::Closed:
      std::snprintf(buf, sizeof buf, "connection closed (code %u)", unsigned(e.code));
      return buf;
    case NetErrorKind::Timeout:
      return "timed out";
    case NetErrorKind::Http:
      std::snprintf(buf, sizeof buf, "unexpected HTTP status %u", unsigned(e.code));
      return buf;
    case NetErrorKind::Url:
      return std::string("bad URL: ") + (e.text ? e.text : "");
  }
  // Reached only by a kind outside the enumerators, as each of them returns above.
  return "";
}

const char* net_error_name(NetErrorKind k) {
  // Indexed by the enumerator's value without a range check, so the order must match NetErrorKind:
  // Closed is 4 and picks "Closed".
  static const char* const kNames[] = {"Io", "Tls", "Handshake", "Protocol", "Closed", "Timeout", "Http", "Url"};
  return kNames[static_cast<int>(k)];
}

NetError net_error_from_io(IoError e) {
  // EAGAIN and EINPROGRESS arrive here as WouldBlock, so both end as Timeout.
  if (e.kind == IoKind::WouldBlock || e.kind == IoKind::TimedOut) return NetError::timeout();
  return NetError::make_io(e);
}

uint16_t net_error_code(const NetError& e) {
  return e.kind == NetErrorKind::Closed || e.kind == NetErrorKind::Http ? e.code : 0;
}

}  // namespace qx::net
