#pragma once
// A platform for the tests of a stalled exchange: the simulator's platform behind a raw
// socket, whose answer to the keep-alive (or to another command) comes one byte at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "lork/LORKXML.h"
#include "tools/GPSimPlatform.h"

namespace lork {

// A platform on a raw socket: logs in and out like the simulator, but answers aDripped one
// byte every 100 ms (a 200-byte answer takes 20 s), or, with aDripOverMs, spread evenly over
// that many milliseconds.
class TDrippingPlatform {
public:
  explicit TDrippingPlatform(int aCallbackPort, const std::string& aPassword = "pw-e2e",
                             std::string aDripped = "inquire_link", int aDripOverMs = 0)
      : FCallbackPort(aCallbackPort), FDripped(std::move(aDripped)), FDripOverMs(aDripOverMs) {
    TGPSimOptions o;
    o.User = "demo";
    o.Password = aPassword;
    FPlatform = std::make_unique<TGPSimPlatform>(o);
    FPlatform->OnConnectCallback = [this] {
      FCallback = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Address(FCallbackPort);
      return ::connect(FCallback, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(0);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 8);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TDrippingPlatform() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
    if (FCallback >= 0) ::close(FCallback);
  }
  int Port = 0;
  std::atomic<int> Logouts{0};
  std::atomic<int> KeepAlives{0};
  std::atomic<int> Dripped{0}; // answers dripped to the end

private:
  static sockaddr_in Address(int aPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(aPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  // Serves connections one after the other (lorkctl uses one at a time).
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }
  void Serve(int aFd) {
    std::string in;
    char buf[4096];
    while (!FStop) {
      const std::size_t head = in.find("\r\n\r\n");
      std::size_t length = 0;
      if (head != std::string::npos) {
        const std::size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(in.substr(at + 16));
      }
      if (head == std::string::npos || in.size() < head + 4 + length) {
        pollfd p{aFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(aFd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      TLORKXML xml;
      xml.SetData(in.substr(head + 4, length));
      in.erase(0, head + 4 + length);
      const std::string command = xml.Command();
      FPlatform->Handle(xml);
      const std::string body = xml.Data();
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      if (command == "by") ++Logouts;
      if (command == "inquire_link") ++KeepAlives;
      if (command != FDripped) {
        if (::send(aFd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
        continue;
      }
      const std::chrono::microseconds step(
          FDripOverMs > 0 ? 1000LL * FDripOverMs / static_cast<long long>(answer.size()) : 100000LL);
      for (char ch : answer) {
        if (FStop || ::send(aFd, &ch, 1, MSG_NOSIGNAL) <= 0) return;
        std::this_thread::sleep_for(step);
      }
      ++Dripped;
    }
  }

  int FCallbackPort;
  std::string FDripped;
  int FDripOverMs;
  std::unique_ptr<TGPSimPlatform> FPlatform;
  int FListen = -1;
  int FCallback = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};


} // namespace lork
