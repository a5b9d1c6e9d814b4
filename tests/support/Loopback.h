// Plain POSIX loopback peers for socket tests, written without the library
// so that they can check it. Every wait has a time-out, so a failing test
// cannot hang.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wb::test {

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : FFd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : FFd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int FFd = -1;
};

// True when the machine can listen and connect on ::1.
bool Ipv6LoopbackAvailable();

// A TCP listener on 127.0.0.1 (or ::1) and an ephemeral port.
class LoopbackListener {
 public:
  // ABacklog 0 lets one connection wait; later connects then hang in
  // their handshake until they are aborted.
  explicit LoopbackListener(bool AIPv6 = false, int ABacklog = 16);
  uint16_t Port() const { return FPort; }
  // The loopback address text: "127.0.0.1" or "::1".
  const char* Address() const { return FIPv6 ? "::1" : "127.0.0.1"; }
  // Accepts one connection within ATimeoutMs; an invalid fd on time-out.
  // The accepted socket has receive and send time-outs of 5 s.
  UniqueFd Accept(int ATimeoutMs = 5000);

 private:
  bool FIPv6;
  UniqueFd FFd;
  uint16_t FPort = 0;
};

// A port on 127.0.0.1 that refuses connections: held bound, never
// listening, for as long as this object lives.
class RefusingPort {
 public:
  RefusingPort();
  uint16_t Port() const { return FPort; }

 private:
  UniqueFd FFd;
  uint16_t FPort = 0;
};

// A blocking connect from a new socket to 127.0.0.1:APort; invalid on error.
UniqueFd ConnectTo(uint16_t APort);

// A connected pair of TCP sockets over 127.0.0.1.
struct SocketPair {
  UniqueFd Client;
  UniqueFd Server;
};
SocketPair ConnectedPair();

// Writes all bytes (with MSG_NOSIGNAL); false on error.
bool SendAll(int AFd, const std::string& AData);
// Reads until ACount bytes arrived, the peer closed or ATimeoutMs passed.
std::string ReceiveUpTo(int AFd, size_t ACount, int ATimeoutMs = 5000);

// Reads a request head byte by byte, so that nothing after it is taken: up
// to and including the empty line, or less when the peer closed or
// ATimeoutMs passed between two bytes.
std::string ReceiveHead(int AFd, int ATimeoutMs = 5000);

// Turns Nagle's algorithm off for AFd, so that a small write after an
// earlier one leaves at once instead of after the peer's delayed ACK.
void SendWithoutDelay(int AFd);

// Waits until AFd has bytes or the peer's close to read, without reading
// them; false after ATimeoutMs.
bool WaitReadable(int AFd, int ATimeoutMs = 2000);

// Copies bytes both ways between two sockets until one side closes or
// nothing moves for AIdleMs.
void RelayBothWays(int AFd1, int AFd2, int AIdleMs = 3000);

// Serves one connection as a server that refuses an upload does: reads the
// first 64 KiB, answers "413 Payload Too Large" with the body "too large",
// and goes away 200 ms later while the upload is still coming, with a reset
// when AReset, else with a close over unread input.
void AnswerEarlyAndGo(LoopbackListener& AListener, bool AReset);

}  // namespace wb::test
