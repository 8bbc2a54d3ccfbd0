#pragma once
// NetError: the error of every network operation, with the texts shown to the user.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::net {

// Kinds of operating-system I/O errors that callers and the library tell apart.
enum class IoKind : uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  BrokenPipe,
  WouldBlock,
  TimedOut,
  Interrupted,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  HostUnreachable,
  NetworkUnreachable,
};

// An I/O error: its kind and either the operating system's error number or a static message of
// the library (message non-null), which is then its whole text.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;
  const char* message = nullptr;

  static IoError from_errno(int err);
  static IoError library(IoKind kind, const char* message) { return IoError{kind, 0, message}; }
  // "Connection refused (os error 111)" or the library's message.
  std::string text() const;
};

IoKind io_kind_from_errno(int err);

enum class NetErrorKind : uint8_t { Io, Tls, Handshake, Protocol, Closed, Timeout, Http, Url };

struct NetError {
  NetErrorKind kind = NetErrorKind::Io;
  IoError io;                  // Io
  std::string tls;             // Tls: the TLS layer's text
  const char* text = nullptr;  // Handshake, Protocol, Url: a static message
  uint16_t code = 0;           // Closed: close code; Http: status

  static NetError make_io(IoError e) { return NetError{NetErrorKind::Io, e, {}, nullptr, 0}; }
  static NetError make_tls(std::string t) { return NetError{NetErrorKind::Tls, {}, std::move(t), nullptr, 0}; }
  static NetError handshake(const char* t) { return NetError{NetErrorKind::Handshake, {}, {}, t, 0}; }
  static NetError protocol(const char* t) { return NetError{NetErrorKind::Protocol, {}, {}, t, 0}; }
  static NetError closed(uint16_t c) { return NetError{NetErrorKind::Closed, {}, {}, nullptr, c}; }
  static NetError timeout() { return NetError{NetErrorKind::Timeout, {}, {}, nullptr, 0}; }
  static NetError http(uint16_t s) { return NetError{NetErrorKind::Http, {}, {}, nullptr, s}; }
  static NetError url(const char* t) { return NetError{NetErrorKind::Url, {}, {}, t, 0}; }
};

// The text shown to the user, e.g. "protocol error: bad chunk size" or "timed out".
std::string net_error_display(const NetError& e);
// The case name ("Io", "Tls", ...), the debug form of a value.
const char* net_error_name(NetErrorKind k);
// Would-block and timed-out become Timeout (the I/O error is dropped); everything else Io.
NetError net_error_from_io(IoError e);
// The close code of Closed, the status of Http, 0 for every other case.
uint16_t net_error_code(const NetError& e);

}  // namespace qx::net
