// The WinSock 2 entry points the socket stack calls, implemented over the C
// library's sockets. WinSock's numbers and records are kept at this boundary
// (address family 23 for IPv6, level 0xFFFF for socket options, FIONBIO
// 0x8004667E, the 64-handle TFDSet, a per-thread last error), so the stack
// above speaks WinSock only; every translation to and from Linux (errno and
// getaddrinfo codes, option, flag and family numbers, address records)
// happens in this unit and nowhere else.
//
// Constants whose WinSock names are also C library macros carry an "Id_"
// prefix, so that this header and the system headers can meet in one file.
#pragma once

#include <cstdint>

#include "core/IdException.h"
#include "platform/Format.h"
#include "platform/Types.h"

namespace wb {

using TSocket = int32_t;
inline constexpr TSocket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Address families, socket types and protocols.
inline constexpr int Id_AF_UNSPEC = 0;
inline constexpr int Id_AF_INET = 2;
inline constexpr int Id_AF_INET6 = 23;
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_SOCK_RAW = 3;
inline constexpr int Id_IPPROTO_IP = 0;
inline constexpr int Id_IPPROTO_ICMP = 1;
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_IPPROTO_UDP = 17;
inline constexpr int Id_IPPROTO_IPV6 = 41;

// Socket options.
inline constexpr int Id_SOL_SOCKET = 0xFFFF;
inline constexpr int Id_SO_DEBUG = 0x0001;
inline constexpr int Id_SO_ACCEPTCONN = 0x0002;
inline constexpr int Id_SO_REUSEADDR = 0x0004;
inline constexpr int Id_SO_KEEPALIVE = 0x0008;
inline constexpr int Id_SO_DONTROUTE = 0x0010;
inline constexpr int Id_SO_BROADCAST = 0x0020;
inline constexpr int Id_SO_LINGER = 0x0080;
inline constexpr int Id_SO_OOBINLINE = 0x0100;
inline constexpr int Id_SO_SNDBUF = 0x1001;
inline constexpr int Id_SO_RCVBUF = 0x1002;
inline constexpr int Id_SO_SNDLOWAT = 0x1003;
inline constexpr int Id_SO_RCVLOWAT = 0x1004;
inline constexpr int Id_SO_SNDTIMEO = 0x1005;  // 32-bit milliseconds
inline constexpr int Id_SO_RCVTIMEO = 0x1006;  // 32-bit milliseconds
inline constexpr int Id_SO_ERROR = 0x1007;     // a WinSock error number
inline constexpr int Id_SO_TYPE = 0x1008;
inline constexpr int Id_TCP_NODELAY = 1;
inline constexpr int Id_TCP_KEEPALIVE = 3;  // idle seconds before the first probe
inline constexpr int Id_TCP_MAXSEG = 4;
inline constexpr int Id_TCP_KEEPCNT = 16;
inline constexpr int Id_TCP_KEEPINTVL = 17;
inline constexpr int Id_IP_TOS = 3;
inline constexpr int Id_IP_TTL = 4;
inline constexpr int Id_IP_MULTICAST_IF = 9;
inline constexpr int Id_IP_MULTICAST_TTL = 10;
inline constexpr int Id_IP_MULTICAST_LOOP = 11;
inline constexpr int Id_IP_ADD_MEMBERSHIP = 12;
inline constexpr int Id_IP_DROP_MEMBERSHIP = 13;
inline constexpr int Id_IPV6_UNICAST_HOPS = 4;
inline constexpr int Id_IPV6_MULTICAST_IF = 9;
inline constexpr int Id_IPV6_MULTICAST_HOPS = 10;
inline constexpr int Id_IPV6_MULTICAST_LOOP = 11;
inline constexpr int Id_IPV6_ADD_MEMBERSHIP = 12;
inline constexpr int Id_IPV6_DROP_MEMBERSHIP = 13;
inline constexpr int Id_IPV6_V6ONLY = 27;

// Socket controls, shutdown directions and message flags.
inline constexpr uint32_t Id_FIONBIO = 0x8004667E;
inline constexpr uint32_t Id_FIONREAD = 0x4004667F;
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
inline constexpr int Id_MSG_OOB = 0x1;
inline constexpr int Id_MSG_PEEK = 0x2;
inline constexpr int Id_MSG_DONTROUTE = 0x4;
inline constexpr int Id_MSG_WAITALL = 0x8;
inline constexpr uint32_t WSA_FLAG_OVERLAPPED = 0x01;

// Address lookup flags (hints) and reverse lookup flags.
inline constexpr int Id_AI_PASSIVE = 0x01;
inline constexpr int Id_AI_CANONNAME = 0x02;
inline constexpr int Id_AI_NUMERICHOST = 0x04;
inline constexpr int Id_AI_NUMERICSERV = 0x08;
inline constexpr int Id_AI_ALL = 0x0100;
inline constexpr int Id_AI_ADDRCONFIG = 0x0400;
inline constexpr int Id_AI_V4MAPPED = 0x0800;
inline constexpr int Id_NI_NOFQDN = 0x01;
inline constexpr int Id_NI_NUMERICHOST = 0x02;
inline constexpr int Id_NI_NAMEREQD = 0x04;
inline constexpr int Id_NI_NUMERICSERV = 0x08;
inline constexpr int Id_NI_DGRAM = 0x10;
inline constexpr int Id_NI_MAXHOST = 1025;
inline constexpr int Id_NI_MAXSERV = 32;

// WinSock error numbers.
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// --- records, laid out as WinSock lays them out

struct WIREBENCH_EXPORT TInAddr {
  uint8_t s_bytes[4];  // network order
};

struct WIREBENCH_EXPORT TIn6Addr {
  uint8_t s6_bytes[16];  // network order
};

struct WIREBENCH_EXPORT TSockAddr {
  uint16_t sa_family;
  uint8_t sa_data[14];
};

struct WIREBENCH_EXPORT TSockAddrIn {
  uint16_t sin_family;
  uint16_t sin_port;  // network order
  TInAddr sin_addr;
  uint8_t sin_zero[8];
};

struct WIREBENCH_EXPORT TSockAddrIn6 {
  uint16_t sin6_family;
  uint16_t sin6_port;  // network order
  uint32_t sin6_flowinfo;
  TIn6Addr sin6_addr;
  uint32_t sin6_scope_id;
};

// Room for an address of either family (28 bytes).
union TIdSockAddr {
  TSockAddr Addr;
  TSockAddrIn IPv4;
  TSockAddrIn6 IPv6;
};

static_assert(sizeof(TSockAddrIn) == 16 && sizeof(TSockAddrIn6) == 28 && sizeof(TIdSockAddr) == 28);

inline constexpr int Id_FD_SETSIZE = 64;

// A set of sockets is a count and an array of handles, not a bitmap, so any
// descriptor number fits.
struct WIREBENCH_EXPORT TFDSet {
  uint32_t fd_count;
  TSocket fd_array[Id_FD_SETSIZE];
};

struct WIREBENCH_EXPORT TTimeVal {
  int32_t tv_sec;
  int32_t tv_usec;
};

// WSAPoll's record and events. POLLHUP is WinSock's report of a stream
// whose peer has closed (or aborted) it.
struct WIREBENCH_EXPORT TWSAPollFD {
  TSocket fd;
  int16_t events;
  int16_t revents;
};
inline constexpr int16_t Id_POLLRDNORM = 0x0100;
inline constexpr int16_t Id_POLLRDBAND = 0x0200;
inline constexpr int16_t Id_POLLIN = Id_POLLRDNORM | Id_POLLRDBAND;
inline constexpr int16_t Id_POLLPRI = 0x0400;
inline constexpr int16_t Id_POLLWRNORM = 0x0010;
inline constexpr int16_t Id_POLLOUT = Id_POLLWRNORM;
inline constexpr int16_t Id_POLLERR = 0x0001;
inline constexpr int16_t Id_POLLHUP = 0x0002;
inline constexpr int16_t Id_POLLNVAL = 0x0004;

struct WIREBENCH_EXPORT TWSAData {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  uint16_t iMaxSockets;
  uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

struct WIREBENCH_EXPORT TAddrInfoW {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  Char* ai_canonname;
  TSockAddr* ai_addr;
  TAddrInfoW* ai_next;
};

// --- the library's life

// Starts WinSock (version 2.2) once; a second call does nothing. Failure
// raises EIdWinsockStubError and leaves the library unloaded.
WIREBENCH_EXPORT void LoadSocketLibrary();
// Cleans WinSock up when it was started; otherwise nothing.
WIREBENCH_EXPORT void UnloadSocketLibrary();
WIREBENCH_EXPORT bool SocketLibraryLoaded();
// The name functions (GetAddrInfoW, GetNameInfoW, FreeAddrInfoW) are part of
// the C library, so binding them only needs the socket library.
WIREBENCH_EXPORT void LoadIPv6NameFunctions();
WIREBENCH_EXPORT void UnloadIPv6NameFunctions();
WIREBENCH_EXPORT bool IPv6NameFunctionsAvailable();
// Maps an old-style address lookup code (1 to 11) to a WinSock number; code
// 11 raises the last system error; other values are returned unchanged.
WIREBENCH_EXPORT int NameErrorToSocketError(int ACode);

// --- translation, exposed for the stack's messages and for tests

// The WinSock number for a C library errno value (unknown values are
// returned unchanged).
WIREBENCH_EXPORT int WSAErrorFromErrno(int AErrno);
// The WinSock number for a getaddrinfo/getnameinfo result code (0 stays 0);
// EAI_SYSTEM is translated through errno.
WIREBENCH_EXPORT int WSAErrorFromNameError(int AEaiCode);
// The system's text for a WinSock number, in English whatever the user's
// locale; empty for 0.
WIREBENCH_EXPORT String WSASystemErrorText(int AErr);

// --- the entry points. Each raises EIdWinsockStubError 10093 when called
// before LoadSocketLibrary, and otherwise behaves as its WinSock namesake:
// SOCKET_ERROR / INVALID_SOCKET on failure with the number in
// WSAGetLastError of the calling thread.

WIREBENCH_EXPORT int WSAStartup(uint16_t wVersionRequired, TWSAData* lpWSAData);
WIREBENCH_EXPORT int WSACleanup();
WIREBENCH_EXPORT int WSAGetLastError();
WIREBENCH_EXPORT void WSASetLastError(int iError);

WIREBENCH_EXPORT TSocket socket(int af, int type, int protocol);
WIREBENCH_EXPORT TSocket WSASocketW(int af, int type, int protocol, void* lpProtocolInfo,
                                    uint32_t g, uint32_t dwFlags);
WIREBENCH_EXPORT int bind(TSocket s, const TSockAddr* name, int namelen);
WIREBENCH_EXPORT int listen(TSocket s, int backlog);
WIREBENCH_EXPORT TSocket accept(TSocket s, TSockAddr* addr, int* addrlen);
WIREBENCH_EXPORT int connect(TSocket s, const TSockAddr* name, int namelen);
WIREBENCH_EXPORT int closesocket(TSocket s);
WIREBENCH_EXPORT int shutdown(TSocket s, int how);
WIREBENCH_EXPORT int send(TSocket s, const char* buf, int len, int flags);
WIREBENCH_EXPORT int recv(TSocket s, char* buf, int len, int flags);
WIREBENCH_EXPORT int sendto(TSocket s, const char* buf, int len, int flags, const TSockAddr* to,
                            int tolen);
WIREBENCH_EXPORT int recvfrom(TSocket s, char* buf, int len, int flags, TSockAddr* from,
                              int* fromlen);
// Waits with poll(); nfds is ignored as in WinSock. Null timeout = no limit.
WIREBENCH_EXPORT int select(int nfds, TFDSet* readfds, TFDSet* writefds, TFDSet* exceptfds,
                            const TTimeVal* timeout);
WIREBENCH_EXPORT int __WSAFDIsSet(TSocket fd, TFDSet* set);
// The number of records with events, 0 on time-out, SOCKET_ERROR on failure;
// timeout in ms, negative = no limit.
WIREBENCH_EXPORT int WSAPoll(TWSAPollFD* fdArray, uint32_t fds, int timeout);
// Two calls WinSock lacks, for a receive that waits by itself (under
// SO_RCVTIMEO) instead of after a readiness wait:
// EnableQueueHint makes a TCP socket report, with each RecvNotingQueue,
// what it still holds; 0 on success.
WIREBENCH_EXPORT int EnableQueueHint(TSocket s);
// recv() without flags that also sets *queued to what the socket holds
// after the bytes returned: 0 for nothing, positive for more bytes or the
// peer's close, -1 when the socket did not say. An interrupted wait is not
// retried: it fails with WSAEINTR, and a lapsed SO_RCVTIMEO with
// WSAEWOULDBLOCK, for the caller to go on with the time that remains.
WIREBENCH_EXPORT int RecvNotingQueue(TSocket s, char* buf, int len, int* queued);
WIREBENCH_EXPORT int ioctlsocket(TSocket s, uint32_t cmd, uint32_t* argp);
WIREBENCH_EXPORT int setsockopt(TSocket s, int level, int optname, const char* optval, int optlen);
WIREBENCH_EXPORT int getsockopt(TSocket s, int level, int optname, char* optval, int* optlen);
WIREBENCH_EXPORT int getsockname(TSocket s, TSockAddr* name, int* namelen);
WIREBENCH_EXPORT int getpeername(TSocket s, TSockAddr* name, int* namelen);
WIREBENCH_EXPORT int gethostname(char* name, int namelen);
// The names are in parentheses so that the C library's function-like
// macros of the same names cannot touch them.
uint16_t(htons)(uint16_t hostshort);
uint32_t(htonl)(uint32_t hostlong);
uint16_t(ntohs)(uint16_t netshort);
uint32_t(ntohl)(uint32_t netlong);

// Results are WinSock numbers (0 on success).
WIREBENCH_EXPORT int GetAddrInfoW(const Char* pNodeName, const Char* pServiceName,
                                  const TAddrInfoW* pHints, TAddrInfoW** ppResult);
WIREBENCH_EXPORT void FreeAddrInfoW(TAddrInfoW* pAddrInfo);
WIREBENCH_EXPORT int GetNameInfoW(const TSockAddr* pSockaddr, int SockaddrLength, Char* pNodeBuffer,
                                  uint32_t NodeBufferSize, Char* pServiceBuffer,
                                  uint32_t ServiceBufferSize, int Flags);

// Clears a socket set; adds to it (ignored when full or already present).
inline void FD_ZERO_SET(TFDSet& ASet) {
  ASet.fd_count = 0;
}
WIREBENCH_EXPORT void FD_ADD(TSocket AHandle, TFDSet& ASet);

// A failure to start the socket library or to reach one of its functions.
class WIREBENCH_EXPORT EIdWinsockStubError : public EIdException {
 public:
  EIdWinsockStubError(int AWin32Error, String AWin32ErrorMessage, String ATitle);
  // Formats the title, looks up the system text for a non-zero number and
  // composes the message: the title alone for 0, else title ": " text.
  static EIdWinsockStubError Build(int AWin32Error, StringView ATitle,
                                   std::initializer_list<FormatArg> AArgs);

  int Win32Error() const { return FWin32Error; }
  const String& Win32ErrorMessage() const { return FWin32ErrorMessage; }
  const String& Title() const { return FTitle; }

 private:
  int FWin32Error;
  String FWin32ErrorMessage;
  String FTitle;
};

}  // namespace wb
