#pragma once
// A loopback port held for a program started later (no dependencies: the benchmarks use it too).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lork {

// A port of 127.0.0.1 held for a program that is started later and must be told the port
// before it listens (a client whose callback address the platform is given on its command
// line). The port comes from binding port 0 and stays bound, without listening, for the
// reservation's life: the system hands it to no one else, a connection to it is refused
// until the program listens, and the program can bind it because both sides set
// SO_REUSEADDR (the networking layer's servers always do).
class TReservedPort {
public:
  TReservedPort() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) throw std::runtime_error("socket");
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(FSocket);
      throw std::runtime_error("bind");
    }
    FPort = ntohs(a.sin_port);
  }
  ~TReservedPort() { ::close(FSocket); }
  TReservedPort(const TReservedPort&) = delete;
  TReservedPort& operator=(const TReservedPort&) = delete;

  int Port() const { return FPort; }

private:
  int FSocket = -1;
  int FPort = 0;
};

} // namespace lork
