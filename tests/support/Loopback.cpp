#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace wb::test {

namespace {

// Returns the length of the filled variant, sizeof sockaddr_in6 or sockaddr_in, which bind and
// connect need to read VAddr correctly.
socklen_t LoopbackAddress(bool AIPv6, uint16_t APort, sockaddr_storage& VAddr) {
  VAddr = sockaddr_storage{};
  if (AIPv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(VAddr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(APort);
    in6.sin6_addr = in6addr_loopback;
    return sizeof in6;
  }
  auto& in = reinterpret_cast<sockaddr_in&>(VAddr);
  in.sin_family = AF_INET;
  in.sin_port = htons(APort);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof in;
}

uint16_t BoundPort(int AFd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  // ss_family decides which layout holds the port.
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

// Port 0 lets the kernel choose a free port, so tests running at once do not clash; on a throw the
// UniqueFd closes the socket.
UniqueFd BoundSocket(bool AIPv6) {
  UniqueFd fd(::socket(AIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error("socket failed");
  sockaddr_storage addr;
  const socklen_t len = LoopbackAddress(AIPv6, 0, addr);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
  }
  return fd;
}

void SetTimeouts(int AFd, int AMs) {
  // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000}; blocking reads
  // and writes then fail after that long.
  timeval tv{AMs / 1000, (AMs % 1000) * 1000};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Takes the other descriptor, closing any this one held.
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
}

bool Ipv6LoopbackAvailable() {
  try {
    // Any throw from socket, bind or listen means IPv6 loopback cannot be used.
    LoopbackListener listener(true);
    return listener.Port() != 0;
  } catch (const std::exception&) {
    return false;
  }
}

LoopbackListener::LoopbackListener(bool AIPv6, int ABacklog)
    : FIPv6(AIPv6), FFd(BoundSocket(AIPv6)) {
  if (::listen(FFd.Get(), ABacklog) != 0) throw std::runtime_error("listen failed");
  FPort = BoundPort(FFd.Get());
}

UniqueFd LoopbackListener::Accept(int ATimeoutMs) {
  pollfd p{FFd.Get(), POLLIN, 0};
  // A time-out or poll error yields an invalid UniqueFd instead of blocking in accept.
  if (::poll(&p, 1, ATimeoutMs) <= 0) return UniqueFd();
  UniqueFd fd(::accept4(FFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.Valid()) SetTimeouts(fd.Get(), 5000);
  return fd;
}

// Bound but never listening, so connections to this port are refused while the socket keeps it
// taken.
RefusingPort::RefusingPort() : FFd(BoundSocket(false)), FPort(BoundPort(FFd.Get())) {}

UniqueFd ConnectTo(uint16_t APort) {
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetTimeouts(client.Get(), 5000);
  sockaddr_storage addr;
  const socklen_t len = LoopbackAddress(false, APort, addr);
  if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return UniqueFd();
  return client;
}

SocketPair ConnectedPair() {
  LoopbackListener listener;
  UniqueFd client = ConnectTo(listener.Port());
  if (!client.Valid()) throw std::runtime_error("connect failed");
  // The connect has already completed through the backlog, so Accept can run afterwards on the
  // same thread.
  SocketPair pair{std::move(client), listener.Accept()};
  if (!pair.Server.Valid()) throw std::runtime_error("accept timed out");
  return pair;
}

bool SendAll(int AFd, const std::string& AData) {
  size_t done = 0;
  while (done < AData.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; EINTR retries,
    // and zero or another error returns false.
    const ssize_t n = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReceiveUpTo(int AFd, size_t ACount, int ATimeoutMs) {
  std::string data;
  // The time-out applies to each wait, not the whole call; a silent peer, a close or an error ends
  // the loop with what arrived.
  while (data.size() < ACount) {
    pollfd p{AFd, POLLIN, 0};
    if (::poll(&p, 1, ATimeoutMs) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(AFd, buffer, std::min(sizeof buffer, ACount - data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string ReceiveHead(int AFd, int ATimeoutMs) {
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    // One byte at a time so nothing past the empty line is consumed and the body stays in the
    // socket.
    const std::string more = ReceiveUpTo(AFd, 1, ATimeoutMs);
    if (more.empty()) break;
    head += more;
  }
  return head;
}

void SendWithoutDelay(int AFd) {
  const int on = 1;
  ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool WaitReadable(int AFd, int ATimeoutMs) {
  pollfd p{AFd, POLLIN, 0};
  // POLLHUP and POLLERR count as readable so a closed or failed socket wakes the caller, whose
  // recv then reports it.
  return ::poll(&p, 1, ATimeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void RelayBothWays(int AFd1, int AFd2, int AIdleMs) {
  pollfd fds[2] = {{AFd1, POLLIN, 0}, {AFd2, POLLIN, 0}};
  char buffer[16384];
  while (::poll(fds, 2, AIdleMs) > 0) {
    // When both are ready fd 0 goes first; the relay ends on a close, an error or AIdleMs without
    // traffic.
    const int from = (fds[0].revents != 0) ? 0 : 1;
    const ssize_t n = ::recv(fds[from].fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    if (!SendAll(fds[1 - from].fd, std::string(buffer, static_cast<size_t>(n)))) return;
  }
}

void AnswerEarlyAndGo(LoopbackListener& AListener, bool AReset) {
  UniqueFd peer = AListener.Accept(5000);
  if (!peer.Valid()) return;
  ReceiveUpTo(peer.Get(), 64 * 1024, 2000);
  SendAll(peer.Get(),
          "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n"
          "Connection: close\r\n\r\ntoo large");
  // Gives the client time to read the answer before peer closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (AReset) {
    // Linger on with zero time makes the close at scope end send a reset instead of an orderly
    // FIN.
    const linger reset{1, 0};
    ::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
}

}  // namespace wb::test
