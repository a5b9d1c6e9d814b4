// The socket calls of the WinSock binding over the C library: sockets are
// created close-on-exec, sends never raise SIGPIPE, an interrupted call is
// retried (waits with the time that remains) and never reported (except by
// RecvNotingQueue, whose caller holds the time), and socket sets wait with
// poll(), so descriptors above 1023 are safe.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "net/IdWinsock2.h"
#include "net/IdWinsock2Internal.h"

namespace wb {

using winsock2_detail::Fail;
using winsock2_detail::FailFromErrno;
using winsock2_detail::RequireLoaded;

namespace winsock2_detail {

namespace {
// Records the WinSock number through Fail and gives false, so each failure in the address
// converters is one statement, and their callers only return SOCKET_ERROR because the number is
// already set.
bool FailFalse(int AErr) {
  Fail(AErr);
  return false;
}
}  // namespace

// Reads the family from the first two bytes and checks that ALen covers the whole WinSock record
// for it. It then rebuilds the record field by field in the C library layout. Port and address
// bytes are copied unchanged, since both sides keep them in network order. Example: a 16-byte
// record with family 2 becomes a sockaddr_in with AF_INET and VNativeLen 16. A null or short
// record gives WSAEFAULT, and any family but 2 or 23 gives WSAEAFNOSUPPORT.
bool ToNativeAddress(const TSockAddr* AAddr, int ALen, sockaddr_storage& VNative,
                     socklen_t& VNativeLen) {
  // Zeroing first leaves fields that are not copied, such as padding, at zero whatever the
  // caller's record held.
  VNative = sockaddr_storage{};
  if (AAddr == nullptr || ALen < static_cast<int>(sizeof(uint16_t))) {
    return FailFalse(WSAEFAULT);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(AAddr);
  uint16_t family;
  // memcpy reads the family without needing the caller's pointer to be aligned for uint16_t.
  std::memcpy(&family, bytes, sizeof family);
  if (family == Id_AF_INET) {
    // A record declared shorter than 16 bytes is refused before any copy, so no byte past ALen is
    // read.
    if (ALen < static_cast<int>(sizeof(TSockAddrIn))) return FailFalse(WSAEFAULT);
    TSockAddrIn in;
    std::memcpy(&in, bytes, sizeof in);
    auto& out = reinterpret_cast<sockaddr_in&>(VNative);
    out.sin_family = AF_INET;
    out.sin_port = in.sin_port;
    std::memcpy(&out.sin_addr, in.sin_addr.s_bytes, 4);
    VNativeLen = sizeof(sockaddr_in);
    return true;
  }
  if (family == Id_AF_INET6) {
    // The IPv6 record needs its full 28 bytes for the same reason.
    if (ALen < static_cast<int>(sizeof(TSockAddrIn6))) return FailFalse(WSAEFAULT);
    TSockAddrIn6 in;
    std::memcpy(&in, bytes, sizeof in);
    auto& out = reinterpret_cast<sockaddr_in6&>(VNative);
    out.sin6_family = AF_INET6;
    out.sin6_port = in.sin6_port;
    out.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(&out.sin6_addr, in.sin6_addr.s6_bytes, 16);
    out.sin6_scope_id = in.sin6_scope_id;
    VNativeLen = sizeof(sockaddr_in6);
    return true;
  }
  return FailFalse(WSAEAFNOSUPPORT);
}

// Builds the WinSock record in a zeroed local union and copies it out only when *ALen has room. On
// success *ALen becomes the length written: 16 for IPv4, 28 for IPv6. A null record or length
// pointer means the caller asked for no address, and that counts as success.
bool FromNativeAddress(const sockaddr_storage& ANative, socklen_t ANativeLen, TSockAddr* VAddr,
                       int* ALen) {
  if (VAddr == nullptr || ALen == nullptr) return true;  // the caller wants no address
  TIdSockAddr out{};
  int outLen;
  if (ANative.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ANative);
    out.IPv4.sin_family = Id_AF_INET;
    out.IPv4.sin_port = in.sin_port;
    std::memcpy(out.IPv4.sin_addr.s_bytes, &in.sin_addr, 4);
    outLen = sizeof(TSockAddrIn);
  } else if (ANative.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(ANative);
    out.IPv6.sin6_family = Id_AF_INET6;
    out.IPv6.sin6_port = in.sin6_port;
    out.IPv6.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(out.IPv6.sin6_addr.s6_bytes, &in.sin6_addr, 16);
    out.IPv6.sin6_scope_id = in.sin6_scope_id;
    outLen = sizeof(TSockAddrIn6);
  } else {
    // A family WinSock has no number for: hand over the family as it is,
    // so the caller can refuse it.
    out.Addr.sa_family = ANative.ss_family;
    // Only the family is set for an unknown family; the length is the native length capped at 16
    // bytes, the size of TSockAddr.
    outLen = static_cast<int>(std::min<socklen_t>(ANativeLen, sizeof(TSockAddr)));
  }
  // When the buffer is too short, nothing is written and *ALen keeps its value.
  if (*ALen < outLen) return FailFalse(WSAEFAULT);
  std::memcpy(VAddr, &out, outLen);
  *ALen = outLen;
  return true;
}

}  // namespace winsock2_detail

using winsock2_detail::FromNativeAddress;
using winsock2_detail::ToNativeAddress;

namespace {

// Gives -1 for any family number other than the three, so socket() can refuse it.
int NativeFamily(int af) {
  switch (af) {
    case Id_AF_UNSPEC:
      return AF_UNSPEC;
    case Id_AF_INET:
      return AF_INET;
    case Id_AF_INET6:
      return AF_INET6;
    default:
      return -1;
  }
}

// MSG_NOSIGNAL is always set, so writing to a stream the peer has closed fails with an error
// instead of raising SIGPIPE. Each WinSock bit is mapped on its own, so bits without a mapping are
// dropped instead of being passed through.
int NativeMessageFlags(int AFlags) {
  int flags = MSG_NOSIGNAL;
  if (AFlags & Id_MSG_OOB) flags |= MSG_OOB;
  if (AFlags & Id_MSG_PEEK) flags |= MSG_PEEK;
  if (AFlags & Id_MSG_DONTROUTE) flags |= MSG_DONTROUTE;
  if (AFlags & Id_MSG_WAITALL) flags |= MSG_WAITALL;
  return flags;
}

// The monotonic clock does not move when wall time is adjusted, so deadlines keep their length.
// Example: 3 s and 250,000,000 ns gives 3250.
int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll() that resumes after a signal with the time that remains (-1 = no
// limit).
int PollRetrying(pollfd* AFds, nfds_t ACount, int ATimeoutMs) {
  // The deadline is fixed once, before the first wait. With no limit it stays unused and wait
  // stays -1.
  const int64_t deadline = ATimeoutMs < 0 ? 0 : MonotonicMs() + ATimeoutMs;
  int wait = ATimeoutMs;
  for (;;) {
    const int result = ::poll(AFds, ACount, wait);
    if (result >= 0 || errno != EINTR) return result;
    // The remaining time is clamped at 0, so a deadline already past gives one last poll that does
    // not block. Example: a 500 ms wait interrupted after 320 ms resumes with 180.
    if (ATimeoutMs >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMs()));
  }
}

// A failing fcntl counts as blocking, so an interrupted connect then takes the waiting path.
bool IsNonBlocking(int AFd) {
  const int flags = ::fcntl(AFd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// A blocking connect that a signal interrupted goes on in the background;
// wait for its end and take its result.
int FinishInterruptedConnect(int AFd) {
  // POLLOUT marks the end of the connect, whether it succeeded or failed. The wait has no limit,
  // like the blocking call it completes.
  pollfd fd{AFd, POLLOUT, 0};
  if (PollRetrying(&fd, 1, -1) < 0) return FailFromErrno();
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the connect's outcome as an errno value, 0 on success, which is then
  // translated.
  if (::getsockopt(AFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailFromErrno();
  if (err != 0) return Fail(WSAErrorFromErrno(err));
  return 0;
}

// Only the first fd_count entries, capped at 64, are searched, so an oversized count cannot read
// past the array.
bool SetContainsHandle(const TFDSet* ASet, TSocket AHandle) {
  if (ASet == nullptr) return false;
  const uint32_t count = std::min<uint32_t>(ASet->fd_count, Id_FD_SETSIZE);
  return std::find(ASet->fd_array, ASet->fd_array + count, AHandle) != ASet->fd_array + count;
}

// Adds the handles of one set to the poll list with the given events.
void AddPollEntries(const TFDSet* ASet, short AEvents, std::vector<pollfd>& VFds) {
  // A null set adds nothing.
  if (ASet == nullptr) return;
  const uint32_t count = std::min<uint32_t>(ASet->fd_count, Id_FD_SETSIZE);
  for (uint32_t i = 0; i < count; ++i) {
    const TSocket handle = ASet->fd_array[i];
    // The linear search keeps one pollfd per handle. A handle listed in two sets gets their events
    // merged, because poll reports once per entry. There are at most 192 handles, 64 per set.
    auto it =
        std::find_if(VFds.begin(), VFds.end(), [&](const pollfd& p) { return p.fd == handle; });
    if (it == VFds.end()) {
      VFds.push_back(pollfd{handle, AEvents, 0});
    } else {
      it->events = static_cast<short>(it->events | AEvents);
    }
  }
}

// Keeps in the set only the handles whose poll result has one of the
// events; returns how many stayed.
int KeepReady(TFDSet* ASet, short AEvents, const std::vector<pollfd>& AFds) {
  // Compacts the set in place, keeping the original order.
  if (ASet == nullptr) return 0;
  const uint32_t count = std::min<uint32_t>(ASet->fd_count, Id_FD_SETSIZE);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TSocket handle = ASet->fd_array[i];
    auto it =
        std::find_if(AFds.begin(), AFds.end(), [&](const pollfd& p) { return p.fd == handle; });
    // Each set tests only its own events in the shared result. So a socket listed for both reading
    // and writing can stay in both sets, and select's sum then counts it twice.
    if (it != AFds.end() && (it->revents & AEvents) != 0) ASet->fd_array[kept++] = handle;
  }
  ASet->fd_count = kept;
  return static_cast<int>(kept);
}

// poll reports POLLHUP and POLLERR even when they are not requested. Listing them here makes
// KeepReady keep a closed or failed socket in the read set, so the next recv reports the end or
// the error.
constexpr short kReadEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWriteEvents = POLLOUT;
// Urgent data and errors make a socket count as exceptional.
constexpr short kExceptEvents = POLLPRI | POLLERR;

}  // namespace

// --- sockets

TSocket socket(int af, int type, int protocol) {
  RequireLoaded(u"socket");
  const int family = NativeFamily(af);
  // AF_UNSPEC is refused as well, because a socket needs a concrete family.
  if (family < 0 || family == AF_UNSPEC) return Fail(WSAEAFNOSUPPORT);
  // SOCK_CLOEXEC is set at creation, with no separate step, so a program started through exec
  // never inherits the descriptor.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailFromErrno();
  return fd;
}

TSocket WSASocketW(int af, int type, int protocol, void* lpProtocolInfo, uint32_t g,
                   uint32_t dwFlags) {
  RequireLoaded(u"WSASocketW");
  // Every socket here can be used for overlapped (asynchronous) I/O, so the
  // flag, the group and the protocol record change nothing.
  (void)lpProtocolInfo;
  (void)g;
  (void)dwFlags;
  return socket(af, type, protocol);
}

int bind(TSocket s, const TSockAddr* name, int namelen) {
  RequireLoaded(u"bind");
  sockaddr_storage native;
  socklen_t len;
  // A failed conversion has already set the error number.
  if (!ToNativeAddress(name, namelen, native, len)) return SOCKET_ERROR;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&native), len) != 0) return FailFromErrno();
  return 0;
}

int listen(TSocket s, int backlog) {
  RequireLoaded(u"listen");
  if (::listen(s, backlog) != 0) return FailFromErrno();
  return 0;
}

TSocket accept(TSocket s, TSockAddr* addr, int* addrlen) {
  RequireLoaded(u"accept");
  sockaddr_storage native{};
  socklen_t len = sizeof native;
  int fd;
  do {
    // accept4 makes the new descriptor close-on-exec as it is created, and the loop retries after
    // EINTR.
    fd = ::accept4(s, reinterpret_cast<sockaddr*>(&native), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailFromErrno();
  // When the peer's address does not fit the caller's buffer, the new connection is closed instead
  // of handed over, so the failing call leaves no descriptor open.
  if (!FromNativeAddress(native, len, addr, addrlen)) {
    ::close(fd);
    return INVALID_SOCKET;
  }
  return fd;
}

int connect(TSocket s, const TSockAddr* name, int namelen) {
  RequireLoaded(u"connect");
  sockaddr_storage native;
  socklen_t len;
  if (!ToNativeAddress(name, namelen, native, len)) return SOCKET_ERROR;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&native), len) == 0) return 0;
  // errno is saved before IsNonBlocking's fcntl can change it.
  const int err = errno;
  if (err == EINTR) {
    // An interrupted non-blocking connect keeps going in the background, so it is reported as
    // would-block, the same as EINPROGRESS.
    if (IsNonBlocking(s)) return Fail(WSAEWOULDBLOCK);
    return FinishInterruptedConnect(s);
  }
  // WinSock reports a non-blocking connect under way as "would block".
  if (err == EINPROGRESS) return Fail(WSAEWOULDBLOCK);
  return Fail(WSAErrorFromErrno(err));
}

int closesocket(TSocket s) {
  RequireLoaded(u"closesocket");
  // After EINTR the descriptor is already released on Linux: retrying could
  // close a descriptor another thread has just been given.
  if (::close(s) != 0 && errno != EINTR) return FailFromErrno();
  return 0;
}

int shutdown(TSocket s, int how) {
  RequireLoaded(u"shutdown");
  // SD_RECEIVE, SD_SEND and SD_BOTH share their numbers with SHUT_RD,
  // SHUT_WR and SHUT_RDWR.
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (::shutdown(s, how) != 0) return FailFromErrno();
  return 0;
}

int send(TSocket s, const char* buf, int len, int flags) {
  RequireLoaded(u"send");
  // A negative length is refused before the cast to size_t, which would turn -1 into the largest
  // size.
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t sent;
  do {
    sent = ::send(s, buf, static_cast<size_t>(len), NativeMessageFlags(flags));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailFromErrno();
  return static_cast<int>(sent);
}

int recv(TSocket s, char* buf, int len, int flags) {
  RequireLoaded(u"recv");
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t received;
  do {
    received = ::recv(s, buf, static_cast<size_t>(len), NativeMessageFlags(flags));
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailFromErrno();
  return static_cast<int>(received);
}

// TCP_INQ makes the kernel attach to each recvmsg a control message with the bytes still queued.
// The option is set at the TCP level, so other kinds of socket fail here, with the error taken
// from errno.
int EnableQueueHint(TSocket s) {
  RequireLoaded(u"setsockopt");
  const int on = 1;
  if (::setsockopt(s, IPPROTO_TCP, TCP_INQ, &on, sizeof on) != 0) return FailFromErrno();
  return 0;
}

int RecvNotingQueue(TSocket s, char* buf, int len, int* queued) {
  RequireLoaded(u"recv");
  if (len < 0) return Fail(WSAEINVAL);
  iovec data{buf, static_cast<size_t>(len)};
  // The control buffer is sized and aligned for one int-sized control message, so CMSG_FIRSTHDR
  // can read it in place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // The call has no flags and is not retried on EINTR, so the caller can account for its own time.
  const ssize_t received = ::recvmsg(s, &message, 0);
  if (received < 0) return FailFromErrno();
  *queued = -1;
  // *queued stays -1 when no control message carries TCP_CM_INQ, for example when EnableQueueHint
  // was never called.
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
       entry = CMSG_NXTHDR(&message, entry)) {
    if (entry->cmsg_level == IPPROTO_TCP && entry->cmsg_type == TCP_CM_INQ) {
      // memcpy reads the value without assuming CMSG_DATA is aligned for int.
      std::memcpy(queued, CMSG_DATA(entry), sizeof(int));
    }
  }
  return static_cast<int>(received);
}

int sendto(TSocket s, const char* buf, int len, int flags, const TSockAddr* to, int tolen) {
  RequireLoaded(u"sendto");
  if (len < 0) return Fail(WSAEINVAL);
  sockaddr_storage native;
  socklen_t nativeLen;
  // The destination is converted before any byte is sent, so a bad address sends nothing.
  if (!ToNativeAddress(to, tolen, native, nativeLen)) return SOCKET_ERROR;
  ssize_t sent;
  do {
    sent = ::sendto(s, buf, static_cast<size_t>(len), NativeMessageFlags(flags),
                    reinterpret_cast<const sockaddr*>(&native), nativeLen);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailFromErrno();
  return static_cast<int>(sent);
}

int recvfrom(TSocket s, char* buf, int len, int flags, TSockAddr* from, int* fromlen) {
  RequireLoaded(u"recvfrom");
  if (len < 0) return Fail(WSAEINVAL);
  sockaddr_storage native{};
  socklen_t nativeLen;
  ssize_t received;
  do {
    // The length is reset before each try, because recvfrom overwrites it.
    nativeLen = sizeof native;
    received = ::recvfrom(s, buf, static_cast<size_t>(len), NativeMessageFlags(flags),
                          reinterpret_cast<sockaddr*>(&native), &nativeLen);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailFromErrno();
  if (!FromNativeAddress(native, nativeLen, from, fromlen)) return SOCKET_ERROR;
  return static_cast<int>(received);
}

int select(int nfds, TFDSet* readfds, TFDSet* writefds, TFDSet* exceptfds,
           const TTimeVal* timeout) {
  RequireLoaded(u"select");
  (void)nfds;
  std::vector<pollfd> fds;
  AddPollEntries(readfds, kReadEvents, fds);
  AddPollEntries(writefds, kWriteEvents, fds);
  AddPollEntries(exceptfds, kExceptEvents, fds);
  // With all three sets null or empty there is nothing to wait for, so the call fails with
  // WSAEINVAL instead of sleeping.
  if (fds.empty()) return Fail(WSAEINVAL);
  int wait = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Microseconds round up to whole milliseconds, so a short non-zero timeout never becomes a 0
    // ms poll. Example: {2, 1500} gives 2000 + 2 = 2002 ms, and {0, 1} gives 1.
    const int64_t ms =
        static_cast<int64_t>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    // The value is clamped because poll takes an int. A large tv_sec would otherwise overflow the
    // cast.
    wait = static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
  }
  if (PollRetrying(fds.data(), fds.size(), wait) < 0) return FailFromErrno();
  for (const auto& p : fds) {
    // Any invalid handle fails the whole call before any set is rewritten, so the sets keep what
    // the caller put in them.
    if (p.revents & POLLNVAL) return Fail(WSAENOTSOCK);
  }
  return KeepReady(readfds, kReadEvents, fds) + KeepReady(writefds, kWriteEvents, fds) +
         KeepReady(exceptfds, kExceptEvents, fds);
}

namespace {

// POLLRDNORM becomes POLLIN, and each other WinSock bit becomes its native namesake.
short NativePollEvents(int16_t AEvents) {
  short events = 0;
  if (AEvents & Id_POLLRDNORM) events |= POLLIN;
  if (AEvents & Id_POLLRDBAND) events |= POLLRDBAND;
  if (AEvents & Id_POLLPRI) events |= POLLPRI;
  if (AEvents & Id_POLLWRNORM) events |= POLLOUT;
  // WinSock reports a peer's close whenever it reports anything.
  return static_cast<short>(events | POLLRDHUP);
}

// POLLHUP and POLLRDHUP both become Id_POLLHUP, so a peer's half close reads the same as a full
// hang-up.
int16_t WinsockPollEvents(short ANative, int16_t AAsked) {
  int16_t events = 0;
  if (ANative & POLLIN) events |= Id_POLLRDNORM;
  if (ANative & POLLRDBAND) events |= Id_POLLRDBAND;
  if (ANative & POLLPRI) events |= Id_POLLPRI;
  if (ANative & POLLOUT) events |= Id_POLLWRNORM;
  if (ANative & (POLLHUP | POLLRDHUP)) events |= Id_POLLHUP;
  if (ANative & POLLERR) events |= Id_POLLERR;
  if (ANative & POLLNVAL) events |= Id_POLLNVAL;
  // Only what was asked for, and the three that are always reported.
  return static_cast<int16_t>(events & (AAsked | Id_POLLHUP | Id_POLLERR | Id_POLLNVAL));
}

}  // namespace

int WSAPoll(TWSAPollFD* fdArray, uint32_t fds, int timeout) {
  RequireLoaded(u"WSAPoll");
  // A null or empty array is refused before poll is called.
  if (fdArray == nullptr || fds == 0) return Fail(WSAEINVAL);
  // One record, the common case, needs no list.
  pollfd single{};
  // many stays empty, and allocates nothing, unless there is more than one record.
  std::vector<pollfd> many;
  pollfd* native = &single;
  if (fds > 1) {
    many.resize(fds);
    native = many.data();
  }
  for (uint32_t i = 0; i < fds; ++i) {
    native[i] = pollfd{fdArray[i].fd, NativePollEvents(fdArray[i].events), 0};
  }
  // Every negative timeout becomes -1, meaning no limit.
  const int ready = PollRetrying(native, fds, timeout < 0 ? -1 : timeout);
  if (ready < 0) return FailFromErrno();
  for (uint32_t i = 0; i < fds; ++i) {
    fdArray[i].revents = WinsockPollEvents(native[i].revents, fdArray[i].events);
  }
  return ready;
}

int __WSAFDIsSet(TSocket fd, TFDSet* set) {
  RequireLoaded(u"__WSAFDIsSet");
  return SetContainsHandle(set, fd) ? 1 : 0;
}

void FD_ADD(TSocket AHandle, TFDSet& ASet) {
  // FD_ADD does not call RequireLoaded, so sets can be built before loading. A full set and a
  // handle already present are both ignored, so fd_count never exceeds 64.
  if (ASet.fd_count >= Id_FD_SETSIZE || SetContainsHandle(&ASet, AHandle)) return;
  ASet.fd_array[ASet.fd_count++] = AHandle;
}

int ioctlsocket(TSocket s, uint32_t cmd, uint32_t* argp) {
  RequireLoaded(u"ioctlsocket");
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == Id_FIONBIO) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags == -1) return FailFromErrno();
    // Only O_NONBLOCK changes; reading the flags first keeps the other status flags.
    const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) == -1) return FailFromErrno();
    return 0;
  }
  if (cmd == Id_FIONREAD) {
    int available = 0;
    // The kernel's int count of readable bytes is stored as uint32_t.
    if (::ioctl(s, FIONREAD, &available) != 0) return FailFromErrno();
    *argp = static_cast<uint32_t>(available);
    return 0;
  }
  // Any command other than FIONBIO and FIONREAD fails with WSAEINVAL.
  return Fail(WSAEINVAL);
}

int getsockname(TSocket s, TSockAddr* name, int* namelen) {
  RequireLoaded(u"getsockname");
  // Null pointers fail here with WSAEFAULT, unlike in FromNativeAddress, because the address is
  // the call's whole result.
  if (name == nullptr || namelen == nullptr) return Fail(WSAEFAULT);
  sockaddr_storage native{};
  socklen_t len = sizeof native;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&native), &len) != 0) return FailFromErrno();
  // *namelen must be at least 16 for an IPv4 address or 28 for an IPv6 one.
  return FromNativeAddress(native, len, name, namelen) ? 0 : SOCKET_ERROR;
}

int getpeername(TSocket s, TSockAddr* name, int* namelen) {
  RequireLoaded(u"getpeername");
  if (name == nullptr || namelen == nullptr) return Fail(WSAEFAULT);
  sockaddr_storage native{};
  socklen_t len = sizeof native;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&native), &len) != 0) return FailFromErrno();
  return FromNativeAddress(native, len, name, namelen) ? 0 : SOCKET_ERROR;
}

// --- byte order

namespace {
// Byte order is fixed at compile time, so each conversion reduces to a swap or to nothing.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
}

uint16_t(htons)(uint16_t hostshort) {
  // Each conversion checks for the loaded library first, so it raises before LoadSocketLibrary
  // like the other entry points. Example: on a little-endian host, htons(0x1234) gives 0x3412.
  RequireLoaded(u"htons");
  return kLittleEndian ? __builtin_bswap16(hostshort) : hostshort;
}

uint32_t(htonl)(uint32_t hostlong) {
  RequireLoaded(u"htonl");
  return kLittleEndian ? __builtin_bswap32(hostlong) : hostlong;
}

// ntohs is the same swap as htons, because swapping twice restores the value.
uint16_t(ntohs)(uint16_t netshort) {
  RequireLoaded(u"ntohs");
  return kLittleEndian ? __builtin_bswap16(netshort) : netshort;
}

uint32_t(ntohl)(uint32_t netlong) {
  RequireLoaded(u"ntohl");
  return kLittleEndian ? __builtin_bswap32(netlong) : netlong;
}

}  // namespace wb
