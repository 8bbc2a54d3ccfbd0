#pragma once
// A listening TCP socket on 127.0.0.1, for test servers that play a peer of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace qx::app::test {

// Binds a port the system picks and listens; returns the socket and writes its port, or
// -1 (with the socket closed) when the system refuses.
inline int loopback_listen(uint16_t& port, int type_flags = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | type_flags, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace qx::app::test
