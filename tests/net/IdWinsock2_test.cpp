/*
 * Checks the POSIX-backed WinSock layer from the caller's side. Host errno values and lookup codes
 * must become WinSock error numbers, and stub errors must build their messages. Sockets, options,
 * address records, select, WSAPoll, send and name lookup must all use WinSock numbers and layouts.
 * Most tests use the WinsockTest fixture, which loads the library before and after each test, so a
 * test that unloads it or runs WSACleanup leaves nothing behind for the next one. Sockets come
 * from the WinSock-style socket call and are freed with closesocket, while connected pairs and
 * refusing ports come from the test support helpers.
 */
#include "net/IdWinsock2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/IdExceptionCore.h"
#include "support/Loopback.h"
#include "support/Peers.h"

namespace wb {
namespace {

using test::UniqueFd;

// Every test starts and ends with the library loaded, whatever it did.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadSocketLibrary(); }
  // Reloading here matters after tests that unload the library or unbalance its start-up count; a
  // load while already loaded starts nothing again, which SecondLoadStartsWinsockOnlyOnce relies
  // on.
  void TearDown() override { LoadSocketLibrary(); }
};

// Each row pairs a host errno with the WinSock number the translation must give; EPIPE and
// ESHUTDOWN share one number.
TEST(WinsockTranslation, ErrnoValuesBecomeWinsockNumbers) {
  const struct {
    int Errno;
    int Expected;
  } cases[] = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054},  {ECONNABORTED, 10053}, {EPIPE, 10058},
      {ESHUTDOWN, 10058},    {EAGAIN, 10035},      {EINPROGRESS, 10036},  {EALREADY, 10037},
      {ENOTSOCK, 10038},     {EBADF, 10009},       {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
      {ETIMEDOUT, 10060},    {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {EINVAL, 10022},
      {EAFNOSUPPORT, 10047}, {EMFILE, 10024},      {EINTR, 10004},        {ENOTCONN, 10057},
      {9999, 9999},  // unknown values pass through
  };
  for (const auto& c : cases) {
    // The streamed errno names the failing row, since the loop alone would report only the
    // expected value.
    EXPECT_EQ(WSAErrorFromErrno(c.Errno), c.Expected) << "errno " << c.Errno;
  }
}

// Lookup failure codes map to the named WinSock constants, and 0 stays 0 for success.
TEST(WinsockTranslation, LookupCodesBecomeWinsockNumbers) {
  const struct {
    int Code;
    int Expected;
  } cases[] = {
      {0, 0},
      {EAI_NONAME, WSAHOST_NOT_FOUND},
      {EAI_AGAIN, WSATRY_AGAIN},
      {EAI_FAIL, WSANO_RECOVERY},
      {EAI_NODATA, WSANO_DATA},
      {EAI_FAMILY, WSAEAFNOSUPPORT},
      {EAI_MEMORY, WSA_NOT_ENOUGH_MEMORY},
      {EAI_SERVICE, WSATYPE_NOT_FOUND},
      {EAI_SOCKTYPE, WSAESOCKTNOSUPPORT},
      {EAI_BADFLAGS, WSAEINVAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WSAErrorFromNameError(c.Code), c.Expected) << "code " << c.Code;
  }
  // EAI_SYSTEM carries no code of its own, so the translation falls back to errno: set to
  // ECONNREFUSED here, it must give 10061, the same number the errno table gives.
  errno = ECONNREFUSED;
  EXPECT_EQ(WSAErrorFromNameError(EAI_SYSTEM), 10061);
}

// The older numeric lookup codes 1 to 10 map through a fixed table, 11001 is already a WinSock
// number and passes through, 0 stays 0, and 11 stands for a system error.
TEST(WinsockTranslation, OldLookupCodesMapToWinsockNumbers) {
  const int expected[] = {0, 11002, 10022, 11003, 10047, 8, 11004, 11001, 10109, 10044};
  for (int code = 1; code <= 10; ++code) {
    EXPECT_EQ(NameErrorToSocketError(code), expected[code - 1]) << "code " << code;
  }
  EXPECT_EQ(NameErrorToSocketError(11001), 11001);
  EXPECT_EQ(NameErrorToSocketError(0), 0);
  // With errno set to EACCES, code 11 is not returned but thrown as EIdSocketError carrying the
  // translated errno, 10013 here.
  errno = EACCES;
  try {
    NameErrorToSocketError(11);
    FAIL() << "code 11 must raise the system error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10013);
  }
}

// Build fills %s in the title from the argument list; with error 0 there is no system text, so the
// message is the title alone.
TEST(WinsockStubError, MessageIsTitleAloneForZero) {
  const auto e =
      EIdWinsockStubError::Build(0, u"Error on loading Winsock2 library (%s)", {u"WS2_32.DLL"});
  EXPECT_EQ(e.Win32Error(), 0);
  EXPECT_EQ(e.Title(), u"Error on loading Winsock2 library (WS2_32.DLL)");
  EXPECT_EQ(e.Win32ErrorMessage(), u"");
  EXPECT_EQ(e.Message(), u"Error on loading Winsock2 library (WS2_32.DLL)");
}

TEST(WinsockStubError, MessageAddsTheSystemTextInEnglish) {
  // A nonzero error adds ": " and the system's text for it, and 10022 must read as "Invalid
  // argument".
  const auto e = EIdWinsockStubError::Build(10022, u"Error on call to Winsock2 library function %s",
                                            {u"bind"});
  EXPECT_EQ(e.Win32Error(), 10022);
  EXPECT_EQ(e.Win32ErrorMessage(), u"Invalid argument");
  EXPECT_EQ(e.Message(), u"Error on call to Winsock2 library function bind: Invalid argument");
}

// Unloading twice is harmless, and while unloaded every entry called below raises
// EIdWinsockStubError with WSANOTINITIALISED.
TEST_F(WinsockTest, EntryCalledBeforeLoadRaises10093AndWorksOnceLoaded) {
  UnloadSocketLibrary();
  EXPECT_FALSE(SocketLibraryLoaded());
  UnloadSocketLibrary();  // nothing loaded: nothing to do
  try {
    socket(Id_AF_INET, Id_SOCK_STREAM, 0);
    FAIL() << "socket before load must raise";
  } catch (const EIdWinsockStubError& e) {
    EXPECT_EQ(e.Win32Error(), WSANOTINITIALISED);
    EXPECT_FALSE(e.Win32ErrorMessage().empty());
    EXPECT_EQ(e.Message(),
              u"Error on call to Winsock2 library function socket: " + e.Win32ErrorMessage());
  }
  // The parentheses stop any function-like htons macro from expanding, so the call reaches the
  // library's entry, which also refuses while unloaded.
  EXPECT_THROW((htons)(80), EIdWinsockStubError);

  // Once loaded, the same entries work: a stream socket opens and closes, and htons swaps the two
  // bytes of 0x0102.
  LoadSocketLibrary();
  const TSocket s = socket(Id_AF_INET, Id_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ((htons)(0x0102), 0x0201);
}

TEST_F(WinsockTest, SecondLoadStartsWinsockOnlyOnce) {
  // SetUp already loaded the library, so this second load must not start WinSock again; the count
  // of successful cleanups below proves it.
  LoadSocketLibrary();
  // One start-up means exactly one clean-up succeeds.
  EXPECT_EQ(WSACleanup(), 0);
  // A cleanup with nothing started fails and sets WSANOTINITIALISED.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  TWSAData data{};
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);  // back to the balance the library expects
  EXPECT_EQ(data.wVersion, 0x0202);
  // A requested version of 0 is refused with WSAVERNOTSUPPORTED.
  EXPECT_EQ(WSAStartup(0x0000, &data), WSAVERNOTSUPPORTED);
}

// Sockets must carry FD_CLOEXEC, so a child started by exec does not inherit them.
TEST_F(WinsockTest, SocketsAreCloseOnExec) {
  const TSocket s = socket(Id_AF_INET6, Id_SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  closesocket(s);
}

TEST_F(WinsockTest, AddressRecordsCarryWinsockFamilies) {
  const TSocket s4 = socket(Id_AF_INET, Id_SOCK_STREAM, 0);
  TIdSockAddr addr{};
  addr.IPv4.sin_family = Id_AF_INET;
  // Binding with port 0 lets the system pick a port, which getsockname must then report as
  // nonzero.
  addr.IPv4.sin_addr = TInAddr{{127, 0, 0, 1}};
  ASSERT_EQ(bind(s4, &addr.Addr, sizeof(TSockAddrIn)), 0);
  TIdSockAddr out{};
  int len = sizeof out;
  ASSERT_EQ(getsockname(s4, &out.Addr, &len), 0);
  // The length is the 16-byte WinSock IPv4 record, and the family comes back as the WinSock
  // number, not the host's.
  EXPECT_EQ(len, 16);
  EXPECT_EQ(out.IPv4.sin_family, 2);
  EXPECT_NE(out.IPv4.sin_port, 0);
  len = 8;  // too small for the record
  // A buffer shorter than the record fails with WSAEFAULT instead of being filled in part.
  EXPECT_EQ(getsockname(s4, &out.Addr, &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(s4);

  WB_REQUIRE_IPV6_LOOPBACK();
  const TSocket s6 = socket(Id_AF_INET6, Id_SOCK_STREAM, 0);
  TIdSockAddr addr6{};
  addr6.IPv6.sin6_family = Id_AF_INET6;
  // Setting only the last byte of a zeroed address gives ::1.
  addr6.IPv6.sin6_addr.s6_bytes[15] = 1;
  ASSERT_EQ(bind(s6, &addr6.Addr, sizeof(TSockAddrIn6)), 0);
  len = sizeof out;
  ASSERT_EQ(getsockname(s6, &out.Addr, &len), 0);
  // 28 is the size of the IPv6 record.
  EXPECT_EQ(len, 28);
  EXPECT_EQ(out.IPv6.sin6_family, 23);
  EXPECT_EQ(out.IPv6.sin6_addr.s6_bytes[15], 1);
  // The Linux number for IPv6 is not a WinSock family.
  addr6.IPv6.sin6_family = AF_INET6;
  EXPECT_EQ(bind(s6, &addr6.Addr, sizeof(TSockAddrIn6)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  closesocket(s6);
}

// Starts at -1 so a getsockopt that writes nothing is visible; EXPECT_EQ records a failed call,
// but the value is still returned.
int GetIntOption(TSocket s, int level, int name) {
  int value = -1;
  int len = sizeof value;
  EXPECT_EQ(getsockopt(s, level, name, reinterpret_cast<char*>(&value), &len), 0);
  return value;
}

// True only when setsockopt returns 0; on failure the caller reads WSAGetLastError itself.
bool SetIntOption(TSocket s, int level, int name, int value) {
  return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

TEST_F(WinsockTest, OptionsUseWinsockNumbersAndLayouts) {
  const TSocket s = socket(Id_AF_INET, Id_SOCK_STREAM, 0);
  // SO_TYPE reads back in WinSock numbering, and the stream socket made above reports 1.
  EXPECT_EQ(GetIntOption(s, Id_SOL_SOCKET, Id_SO_TYPE), 1);
  EXPECT_TRUE(SetIntOption(s, Id_IPPROTO_TCP, Id_TCP_NODELAY, 1));
  EXPECT_NE(GetIntOption(s, Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
  EXPECT_TRUE(SetIntOption(s, Id_SOL_SOCKET, Id_SO_REUSEADDR, 1));
  EXPECT_NE(GetIntOption(s, Id_SOL_SOCKET, Id_SO_REUSEADDR), 0);
  // WinSock time-outs are milliseconds.
  EXPECT_TRUE(SetIntOption(s, Id_SOL_SOCKET, Id_SO_RCVTIMEO, 1500));
  // Reading back exactly 1500 shows the millisecond value survives the round trip through the host
  // option.
  EXPECT_EQ(GetIntOption(s, Id_SOL_SOCKET, Id_SO_RCVTIMEO), 1500);
  // linger: two 16-bit fields.
  const uint16_t linger[2] = {1, 7};
  // Passed as 4 bytes, first the on flag 1, then 7 seconds; getsockopt must give back the same
  // 4-byte layout.
  EXPECT_EQ(setsockopt(s, Id_SOL_SOCKET, Id_SO_LINGER, reinterpret_cast<const char*>(linger), 4),
            0);
  uint16_t lingerOut[2] = {};
  int len = sizeof lingerOut;
  EXPECT_EQ(getsockopt(s, Id_SOL_SOCKET, Id_SO_LINGER, reinterpret_cast<char*>(lingerOut), &len),
            0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(lingerOut[0], 1);
  EXPECT_EQ(lingerOut[1], 7);
  // Unknown option at a known level, and an unknown level (the Linux one).
  EXPECT_FALSE(SetIntOption(s, Id_SOL_SOCKET, 0x7777, 1));
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  // SOL_SOCKET and SO_REUSEADDR here are the host's constants, which the layer does not accept as
  // a WinSock level.
  EXPECT_FALSE(SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  closesocket(s);
}

TEST_F(WinsockTest, NonBlockingConnectReportsRefusalAsWinsockNumber) {
  // RefusingPort supplies a loopback port where connects are refused.
  test::RefusingPort refusing;
  const TSocket s = socket(Id_AF_INET, Id_SOCK_STREAM, 0);
  uint32_t on = 1;
  // A nonzero FIONBIO value makes the socket non-blocking, so connect may return before the
  // refusal is known.
  ASSERT_EQ(ioctlsocket(s, Id_FIONBIO, &on), 0);
  TIdSockAddr addr{};
  addr.IPv4.sin_family = Id_AF_INET;
  addr.IPv4.sin_port = (htons)(refusing.Port());
  addr.IPv4.sin_addr = TInAddr{{127, 0, 0, 1}};
  const int rc = connect(s, &addr.Addr, sizeof(TSockAddrIn));
  // Loopback may refuse at once or only after the connect is pending; both outcomes are accepted,
  // but the refusal must surface as WSAECONNREFUSED either way.
  if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    TFDSet write{};
    TFDSet except{};
    FD_ADD(s, write);
    FD_ADD(s, except);
    const TTimeVal timeout{5, 0};
    // The first argument is 0 because WinSock's select ignores it; the failed connect shows in the
    // write or except set within 5 seconds, and SO_ERROR then holds the refusal.
    EXPECT_GT(select(0, nullptr, &write, &except, &timeout), 0);
    EXPECT_EQ(GetIntOption(s, Id_SOL_SOCKET, Id_SO_ERROR), WSAECONNREFUSED);
  } else {
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  }
  closesocket(s);
}

// 1500 lies above the 1024 descriptors a POSIX fd_set can hold, while TFDSet is a counted list, so
// this checks that the layer waits on such a descriptor correctly.
TEST_F(WinsockTest, SelectWaitsOnDescriptorsAbove1023) {
  constexpr int kHighFd = 1500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit is raised to 1501 when needed so descriptor 1500 can exist; if the hard limit
  // leaves no room, the test is skipped.
  if (limit.rlim_cur <= kHighFd) {
    if (limit.rlim_max <= kHighFd) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    raised.rlim_cur = kHighFd + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  // fcntl failing proves 1500 is free, so dup2 will not silently close a descriptor the test
  // program uses.
  ASSERT_EQ(fcntl(kHighFd, F_GETFD), -1) << "descriptor already in use";
  test::SocketPair pair = test::ConnectedPair();
  UniqueFd high(dup2(pair.Server.Get(), kHighFd));
  ASSERT_EQ(high.Get(), kHighFd);

  TFDSet read{};
  FD_ADD(kHighFd, read);
  const TTimeVal shortWait{0, 20000};
  // With nothing sent, a 20 ms wait times out with 0 and leaves the set empty, because select
  // rewrites it to hold only the ready sockets.
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &shortWait), 0);
  EXPECT_EQ(read.fd_count, 0u);

  ASSERT_TRUE(test::SendAll(pair.Client.Get(), "x"));
  // The set must be filled again, since the time-out emptied it.
  FD_ADD(kHighFd, read);
  const TTimeVal wait{5, 0};
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &wait), 1);
  // The byte sent by the client makes the high descriptor the one ready entry.
  EXPECT_EQ(__WSAFDIsSet(kHighFd, &read), 1);
}

// WSAPoll in WinSock's numbers: readable data, then a peer's close (data
// still unread) as POLLHUP, and only the asked events besides the three
// that are always reported.
TEST_F(WinsockTest, PollReportsDataAndAPeerCloseInWinsockEvents) {
  test::SocketPair pair = test::ConnectedPair();
  // revents starts at -1 to show that WSAPoll overwrites it even when nothing is ready; 20 ms with
  // no data gives 0.
  TWSAPollFD entry{pair.Client.Get(), Id_POLLIN, -1};
  EXPECT_EQ(WSAPoll(&entry, 1, 20), 0);
  EXPECT_EQ(entry.revents, 0);

  ASSERT_TRUE(test::SendAll(pair.Server.Get(), "x"));
  entry.revents = 0;
  ASSERT_EQ(WSAPoll(&entry, 1, 5000), 1);
  // With Id_POLLIN asked and one byte waiting, the answer is Id_POLLRDNORM alone.
  EXPECT_EQ(entry.revents, Id_POLLRDNORM);

  // The hang-up may reach the client only after a moment, so the loop below polls up to 100 times,
  // 5 ms apart, until Id_POLLHUP shows.
  pair.Server.Reset();
  TWSAPollFD both[2] = {{pair.Client.Get(), Id_POLLIN, 0}, {pair.Client.Get(), Id_POLLOUT, 0}};
  for (int i = 0; i < 100 && !(both[0].revents & Id_POLLHUP); ++i) {
    ASSERT_EQ(WSAPoll(both, 2, 5000), 2);
    if (!(both[0].revents & Id_POLLHUP)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(both[0].revents, Id_POLLRDNORM | Id_POLLHUP);
  // Whether the writable entry also reports the hang-up is left open, so POLLHUP is masked off
  // before comparing.
  EXPECT_EQ(both[1].revents & ~Id_POLLHUP, Id_POLLWRNORM);

  // A null array is refused with WSAEINVAL.
  EXPECT_EQ(WSAPoll(nullptr, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // The entry takes the descriptor while it is still open; after the close, it counts as one ready
  // entry with Id_POLLNVAL.
  TWSAPollFD closed{pair.Client.Get(), Id_POLLIN, 0};
  pair.Client.Reset();
  EXPECT_EQ(WSAPoll(&closed, 1, 0), 1);
  EXPECT_EQ(closed.revents, Id_POLLNVAL);
}

TEST_F(WinsockTest, SendToVanishedPeerFailsWithoutSigpipe) {
  // With the default action in force, a SIGPIPE would end the test program.
  struct sigaction dfl {};
  struct sigaction old {};
  dfl.sa_handler = SIG_DFL;
  // The previous action is kept in old and restored at the end.
  sigaction(SIGPIPE, &dfl, &old);
  test::SocketPair pair = test::ConnectedPair();
  // An on flag of 1 with zero seconds makes close send a reset, so the client's later sends fail
  // instead of queueing.
  const ::linger hard{1, 0};  // close with a reset
  setsockopt(pair.Server.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  pair.Server.Reset();
  int rc = 0;
  // Early sends can still succeed before the reset arrives, hence up to 100 tries 5 ms apart.
  for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) {
    rc = send(pair.Client.Get(), "data", 4, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rc, SOCKET_ERROR);
  const int err = WSAGetLastError();
  // The failing send reports either the reset itself or a later EPIPE, which the table maps to the
  // shutdown number.
  EXPECT_TRUE(err == WSAECONNRESET || err == WSAESHUTDOWN) << err;
  // A send after our own shutdown is the plain EPIPE case.
  test::SocketPair other = test::ConnectedPair();
  // SD_SEND shuts down only this side's sending, so the next send fails with EPIPE at the host
  // level.
  ASSERT_EQ(shutdown(other.Client.Get(), SD_SEND), 0);
  EXPECT_EQ(send(other.Client.Get(), "data", 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  sigaction(SIGPIPE, &old, nullptr);
}

// Atomic because the handler runs on the waiter thread while the main thread reads the count.
std::atomic<int> signalsSeen{0};
void CountSignal(int) {
  signalsSeen.fetch_add(1);
}

TEST_F(WinsockTest, InterruptedWaitGoesOnWithTheTimeThatRemains) {
  struct sigaction handler {};
  struct sigaction old {};
  handler.sa_handler = CountSignal;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGUSR1, &handler, &old);
  signalsSeen = 0;
  test::SocketPair pair = test::ConnectedPair();
  std::atomic<bool> started{false};
  // -2 is neither a select result nor SOCKET_ERROR, so a result that was never set would show.
  int result = -2;
  int64_t elapsedMs = 0;
  std::thread waiter([&] {
    TFDSet read{};
    FD_ADD(pair.Server.Get(), read);
    // A 600 ms wait; the three signals below arrive at about 60, 120 and 180 ms, well inside it.
    const TTimeVal timeout{0, 600000};
    // Set just before select, so the main thread's signals land while the wait is under way.
    started = true;
    const auto begin = std::chrono::steady_clock::now();
    result = select(0, &read, nullptr, nullptr, &timeout);
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin)
                    .count();
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // pthread_kill aims each signal at the waiter thread, whose select sees EINTR because
    // SA_RESTART is not set.
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  waiter.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GT(signalsSeen.load(), 0);
  // After each interruption the wait must go on with the time that remains, so the call ends in a
  // time-out with 0 and lasts at least 550 ms, 50 ms of slack under the full 600.
  EXPECT_EQ(result, 0);  // a time-out, not an error
  EXPECT_GE(elapsedMs, 550);
}

TEST_F(WinsockTest, AddressLookupAnswersInWinsockRecords) {
  // The hints ask for IPv4 stream records in WinSock numbers.
  TAddrInfoW hints{};
  hints.ai_family = Id_AF_INET;
  hints.ai_socktype = Id_SOCK_STREAM;
  TAddrInfoW* answer = nullptr;
  // A number in a form the lookup reads without a hosts file or a name
  // server.
  ASSERT_EQ(GetAddrInfoW(u"127.1", nullptr, &hints, &answer), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->ai_family, Id_AF_INET);
  // 16 is the size of the IPv4 record.
  EXPECT_EQ(answer->ai_addrlen, 16u);
  const auto* in = reinterpret_cast<const TSockAddrIn*>(answer->ai_addr);
  EXPECT_EQ(in->sin_family, Id_AF_INET);
  EXPECT_EQ(in->sin_addr.s_bytes[0], 127);

  Char host[Id_NI_MAXHOST] = {};
  // Id_NI_NUMERICHOST asks for the address as text, with no reverse lookup.
  EXPECT_EQ(GetNameInfoW(answer->ai_addr, 16, host, Id_NI_MAXHOST, nullptr, 0, Id_NI_NUMERICHOST),
            0);
  EXPECT_EQ(String(host), u"127.0.0.1");
  Char tiny[4] = {};
  EXPECT_EQ(GetNameInfoW(answer->ai_addr, 16, tiny, 4, nullptr, 0, Id_NI_NUMERICHOST), WSAEFAULT);
  FreeAddrInfoW(answer);
  // FreeAddrInfoW must accept a null list.
  FreeAddrInfoW(nullptr);

  answer = nullptr;
  // Refused by its form (an empty label) before any name server is asked.
  EXPECT_EQ(GetAddrInfoW(u"no-such-host..invalid", nullptr, &hints, &answer), WSAHOST_NOT_FOUND);
  // A failed lookup leaves the answer pointer null.
  EXPECT_EQ(answer, nullptr);
  hints.ai_family = 10;  // the Linux number for IPv6
  // A family that is not a WinSock number is refused with WSAEAFNOSUPPORT.
  EXPECT_EQ(GetAddrInfoW(u"127.0.0.1", nullptr, &hints, &answer), WSAEAFNOSUPPORT);
}

}  // namespace
}  // namespace wb
