// Socket options: WinSock's level and option numbers and value layouts
// (a 32-bit millisecond time-out, a 4-byte linger record, SO_ERROR as a
// WinSock number) translated to the C library's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "net/IdWinsock2.h"
#include "net/IdWinsock2Internal.h"

namespace wb {

using winsock2_detail::Fail;
using winsock2_detail::FailFromErrno;
using winsock2_detail::RequireLoaded;

namespace {

// Chooses the conversion that setsockopt and GetTranslated apply between WinSock's value layout
// and the system's.
enum class ValueKind {
  Int,     // a 32-bit integer (or a single byte on the way in)
  Millis,  // WinSock: 32-bit milliseconds; Linux: struct timeval
  Linger,  // WinSock: two 16-bit fields; Linux: two ints
  Error,   // read only: the pending error, as a WinSock number
  Raw,     // records laid out alike on both sides (membership requests)
};

struct OptionMap {
  int Level;
  int Name;
  int NativeLevel;
  int NativeName;
  ValueKind Kind;
};

// FindOption searches these rows in order, and an option not listed is refused even where the
// system knows it. Id_TCP_KEEPALIVE maps to TCP_KEEPIDLE, the idle time before the first
// keep-alive probe.
constexpr OptionMap kOptions[] = {
    {Id_SOL_SOCKET, Id_SO_DEBUG, SOL_SOCKET, SO_DEBUG, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_ACCEPTCONN, SOL_SOCKET, SO_ACCEPTCONN, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_LINGER, SOL_SOCKET, SO_LINGER, ValueKind::Linger},
    {Id_SOL_SOCKET, Id_SO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_SNDLOWAT, SOL_SOCKET, SO_SNDLOWAT, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_RCVLOWAT, SOL_SOCKET, SO_RCVLOWAT, ValueKind::Int},
    {Id_SOL_SOCKET, Id_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, ValueKind::Millis},
    {Id_SOL_SOCKET, Id_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, ValueKind::Millis},
    {Id_SOL_SOCKET, Id_SO_ERROR, SOL_SOCKET, SO_ERROR, ValueKind::Error},
    {Id_SOL_SOCKET, Id_SO_TYPE, SOL_SOCKET, SO_TYPE, ValueKind::Int},
    {Id_IPPROTO_TCP, Id_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, ValueKind::Int},
    {Id_IPPROTO_TCP, Id_TCP_KEEPALIVE, IPPROTO_TCP, TCP_KEEPIDLE, ValueKind::Int},
    {Id_IPPROTO_TCP, Id_TCP_MAXSEG, IPPROTO_TCP, TCP_MAXSEG, ValueKind::Int},
    {Id_IPPROTO_TCP, Id_TCP_KEEPCNT, IPPROTO_TCP, TCP_KEEPCNT, ValueKind::Int},
    {Id_IPPROTO_TCP, Id_TCP_KEEPINTVL, IPPROTO_TCP, TCP_KEEPINTVL, ValueKind::Int},
    {Id_IPPROTO_IP, Id_IP_TOS, IPPROTO_IP, IP_TOS, ValueKind::Int},
    {Id_IPPROTO_IP, Id_IP_TTL, IPPROTO_IP, IP_TTL, ValueKind::Int},
    {Id_IPPROTO_IP, Id_IP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF, ValueKind::Raw},
    {Id_IPPROTO_IP, Id_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, ValueKind::Int},
    {Id_IPPROTO_IP, Id_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP, ValueKind::Int},
    {Id_IPPROTO_IP, Id_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP, ValueKind::Raw},
    {Id_IPPROTO_IP, Id_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP, ValueKind::Raw},
    {Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ValueKind::Int},
    {Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF, ValueKind::Int},
    {Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_HOPS, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ValueKind::Int},
    {Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_LOOP, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, ValueKind::Int},
    {Id_IPPROTO_IPV6, Id_IPV6_ADD_MEMBERSHIP, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, ValueKind::Raw},
    {Id_IPPROTO_IPV6, Id_IPV6_DROP_MEMBERSHIP, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, ValueKind::Raw},
    {Id_IPPROTO_IPV6, Id_IPV6_V6ONLY, IPPROTO_IPV6, IPV6_V6ONLY, ValueKind::Int},
};

// Id_IPPROTO_UDP counts as known although no row uses it, so every UDP option gets WSAENOPROTOOPT
// rather than WSAEINVAL.
bool KnownLevel(int ALevel) {
  return ALevel == Id_SOL_SOCKET || ALevel == Id_IPPROTO_TCP || ALevel == Id_IPPROTO_IP ||
         ALevel == Id_IPPROTO_IPV6 || ALevel == Id_IPPROTO_UDP;
}

// The row for a WinSock level and option, or null with the last error set.
const OptionMap* FindOption(int ALevel, int AName) {
  for (const auto& row : kOptions) {
    if (row.Level == ALevel && row.Name == AName) return &row;
  }
  // An unknown option at a known level gives WSAENOPROTOOPT; an unknown level gives WSAEINVAL.
  Fail(KnownLevel(ALevel) ? WSAENOPROTOOPT : WSAEINVAL);
  return nullptr;
}

// Passes the already converted value to the system; failures become WinSock numbers through errno.
int SetNative(TSocket s, const OptionMap& AOpt, const void* AValue, socklen_t ALen) {
  if (::setsockopt(s, AOpt.NativeLevel, AOpt.NativeName, AValue, ALen) != 0) {
    return FailFromErrno();
  }
  return 0;
}

// An optlen of 4 or more reads the first 4 bytes and ignores the rest. Exactly 1 reads an unsigned
// byte, so 0xFF gives 255. An optlen of 0, 2 or 3 gives WSAEFAULT. memcpy avoids an unaligned
// read.
int SetInt(TSocket s, const OptionMap& AOpt, const char* optval, int optlen) {
  int value;
  if (optlen >= static_cast<int>(sizeof value)) {
    std::memcpy(&value, optval, sizeof value);
  } else if (optlen == 1) {
    value = static_cast<uint8_t>(optval[0]);
  } else {
    return Fail(WSAEFAULT);
  }
  return SetNative(s, AOpt, &value, sizeof value);
}

// Splits the milliseconds into seconds and microseconds, e.g. 2500 gives {2, 500000} and 0 gives
// {0, 0}.
int SetMillis(TSocket s, const OptionMap& AOpt, const char* optval, int optlen) {
  uint32_t ms;
  if (optlen < static_cast<int>(sizeof ms)) return Fail(WSAEFAULT);
  std::memcpy(&ms, optval, sizeof ms);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return SetNative(s, AOpt, &tv, sizeof tv);
}

// Any nonzero first field turns lingering on, e.g. fields {5, 30} give l_onoff 1 and l_linger 30.
int SetLinger(TSocket s, const OptionMap& AOpt, const char* optval, int optlen) {
  uint16_t fields[2];
  if (optlen < static_cast<int>(sizeof fields)) return Fail(WSAEFAULT);
  std::memcpy(fields, optval, sizeof fields);
  linger native{fields[0] != 0 ? 1 : 0, fields[1]};
  return SetNative(s, AOpt, &native, sizeof native);
}

// VLen holds the buffer's size on the way in and the number of bytes written on the way out.
int GetNative(TSocket s, const OptionMap& AOpt, void* VValue, socklen_t& VLen) {
  if (::getsockopt(s, AOpt.NativeLevel, AOpt.NativeName, VValue, &VLen) != 0) {
    return FailFromErrno();
  }
  return 0;
}

// The caller's *optlen must hold at least ALen and is set to ALen on success, e.g. an int stored
// into an 8-byte buffer leaves *optlen at 4. A buffer that is too small gives WSAEFAULT and
// nothing is copied.
int StoreOut(const void* AValue, int ALen, char* optval, int* optlen) {
  if (*optlen < ALen) return Fail(WSAEFAULT);
  std::memcpy(optval, AValue, static_cast<size_t>(ALen));
  *optlen = ALen;
  return 0;
}

// Reads the native value into a local of the system's layout, converts it to WinSock's layout,
// then stores it through StoreOut; Raw options are read straight into the caller's buffer instead.
int GetTranslated(TSocket s, const OptionMap& AOpt, char* optval, int* optlen) {
  switch (AOpt.Kind) {
    case ValueKind::Int:
    case ValueKind::Error: {
      int value = 0;
      socklen_t len = sizeof value;
      if (GetNative(s, AOpt, &value, len) != 0) return SOCKET_ERROR;
      // The pending errno becomes a WinSock number; zero, meaning no pending error, stays zero.
      if (AOpt.Kind == ValueKind::Error && value != 0) value = WSAErrorFromErrno(value);
      return StoreOut(&value, sizeof value, optval, optlen);
    }
    case ValueKind::Millis: {
      timeval tv{};
      socklen_t len = sizeof tv;
      if (GetNative(s, AOpt, &tv, len) != 0) return SOCKET_ERROR;
      // Sub-millisecond parts are dropped, e.g. {2, 500999} gives 2500.
      const auto ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
      return StoreOut(&ms, sizeof ms, optval, optlen);
    }
    case ValueKind::Linger: {
      linger native{};
      socklen_t len = sizeof native;
      if (GetNative(s, AOpt, &native, len) != 0) return SOCKET_ERROR;
      // l_onoff collapses to 0 or 1, and l_linger is narrowed to 16 bits to fit WinSock's record.
      const uint16_t fields[2] = {static_cast<uint16_t>(native.l_onoff != 0),
                                  static_cast<uint16_t>(native.l_linger)};
      return StoreOut(fields, sizeof fields, optval, optlen);
    }
    case ValueKind::Raw: {
      // The caller's length is the room given to the system, which writes back the number of bytes
      // it stored.
      auto len = static_cast<socklen_t>(*optlen);
      if (GetNative(s, AOpt, optval, len) != 0) return SOCKET_ERROR;
      *optlen = static_cast<int>(len);
      return 0;
    }
  }
  // Reached only for a Kind outside the enumerators handled above.
  return Fail(WSAEINVAL);
}

}  // namespace

int setsockopt(TSocket s, int level, int optname, const char* optval, int optlen) {
  RequireLoaded(u"setsockopt");
  // Pointer and length are checked before the option lookup, so a null optval gives WSAEFAULT even
  // for an unknown option.
  if (optval == nullptr || optlen < 0) return Fail(WSAEFAULT);
  const OptionMap* opt = FindOption(level, optname);
  if (opt == nullptr) return SOCKET_ERROR;
  switch (opt->Kind) {
    case ValueKind::Int:
      return SetInt(s, *opt, optval, optlen);
    case ValueKind::Millis:
      return SetMillis(s, *opt, optval, optlen);
    case ValueKind::Linger:
      return SetLinger(s, *opt, optval, optlen);
    case ValueKind::Raw:
      return SetNative(s, *opt, optval, static_cast<socklen_t>(optlen));
    case ValueKind::Error:
      return Fail(WSAENOPROTOOPT);  // read only
  }
  return Fail(WSAEINVAL);
}

int getsockopt(TSocket s, int level, int optname, char* optval, int* optlen) {
  RequireLoaded(u"getsockopt");
  // *optlen is both the room in optval and, on success, the number of bytes stored there.
  if (optval == nullptr || optlen == nullptr || *optlen < 0) return Fail(WSAEFAULT);
  const OptionMap* opt = FindOption(level, optname);
  if (opt == nullptr) return SOCKET_ERROR;
  return GetTranslated(s, *opt, optval, optlen);
}

}  // namespace wb
