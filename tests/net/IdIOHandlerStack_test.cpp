/*
 * Tests the socket-backed handler over real loopback connections. A LoopbackListener plays the
 * server; MakeStack builds an unopened handler aimed at it with a 3-second read time-out; after
 * Open the test accepts the server's side and exchanges raw bytes on it to compare with the
 * handler's calls. The cases cover IPv4 and IPv6 connects with and without a connect time-out,
 * zero-time readability looks, refused and hanging connects, status and bind events, local port
 * ranges, peer close, reset and signals during reads, destination parsing and the transparent
 * proxy. Watchdog and CaughtSignal are scoped helpers that bound a blocked read and install a
 * do-nothing signal handler.
 */
#include "net/IdIOHandlerStack.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/IdExceptionCore.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "net/IdWinsock2.h"
#include "platform/Classes.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/ZeroTimeLooks.h"

namespace wb {
namespace {

using test::LoopbackListener;
using test::ReceiveUpTo;
using test::RefusingPort;
using test::SendAll;
using test::UniqueFd;
using Clock = std::chrono::steady_clock;

// Records each status event as a status and its UTF-8 text, in arrival order, so a test can
// compare the whole sequence. The lambda captures this, so the log must outlive every call of the
// handler it is set on.
struct StatusLog {
  std::vector<std::pair<TIdStatus, std::string>> events;
  TIdStatusEvent Handler() {
    return [this](TComponent*, TIdStatus AStatus, const String& AText) {
      events.emplace_back(AStatus, ToUtf8(AText));
    };
  }
};

// Sets host, port, IP version and read time-out but does not open, so a test can add more settings
// before Open.
TComponentPtr<TIdIOHandlerStack> MakeStack(const std::string& AHost, uint16_t APort,
                                           TIdIPVersion AVersion = Id_IPv4) {
  auto handler = MakeComponent<TIdIOHandlerStack>();
  handler->SetHost(FromUtf8(AHost));
  handler->SetPort(APort);
  handler->SetIPVersion(AVersion);
  handler->SetReadTimeout(3000);  // a mistake fails instead of hanging
  return handler;
}

// A handler opened to a loopback listener, and the server's side.
struct OpenConnection {
  // Members are built in declaration order, listener first, so the handler's initializer can
  // already read listener.Port(); the constructor then connects and accepts, leaving server as the
  // accepted socket.
  OpenConnection() {
    handler->Open();
    server = listener.Accept();
  }
  LoopbackListener listener;
  TComponentPtr<TIdIOHandlerStack> handler = MakeStack("127.0.0.1", listener.Port());
  UniqueFd server;
};

int64_t MillisecondsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// Closes AFd with a reset instead of an orderly close.
void ResetConnection(UniqueFd& AFd) {
  // SO_LINGER on with a time of 0 makes the close that follows send a reset and drop unsent data,
  // instead of an orderly close.
  linger abort{1, 0};
  ::setsockopt(AFd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  AFd.Reset();
}

// --- connecting and exchanging ---------------------------------------------------

class IdIOHandlerStackLoopback : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(IdIOHandlerStackLoopback, ExchangesLinesNumbersAndStreams) {
  // From the Combine below: IPv6 or not, and a connect time-out of 0, 2000 or -1.
  const auto [ipv6, connectTimeout] = GetParam();
  if (ipv6) WB_REQUIRE_IPV6_LOOPBACK();
  LoopbackListener listener(ipv6);
  auto handler = MakeStack(listener.Address(), listener.Port(), ipv6 ? Id_IPv6 : Id_IPv4);
  handler->SetConnectTimeout(connectTimeout);
  handler->Open();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  ASSERT_TRUE(handler->Connected());
  // The IPv6 loopback peer is expected in full, uncompressed form with eight groups.
  EXPECT_EQ(ToUtf8(handler->Binding()->PeerIP()), ipv6 ? "0:0:0:0:0:0:0:1" : "127.0.0.1");
  EXPECT_EQ(handler->Binding()->PeerPort(), listener.Port());
  // The local side must have a real port assigned.
  EXPECT_NE(handler->Binding()->Port(), 0);

  handler->WriteLn(u"hello");
  handler->Write(int32_t{258}, true);
  TStringStream body(u"stream body");
  handler->Write(body, 0, true);
  // 26 bytes: "hello" CRLF 7, int32 258 as 00 00 01 02, then a 4-byte length of 11 (0x0B) and the
  // 11 bytes of "stream body"; true makes Write put the size first.
  EXPECT_EQ(ReceiveUpTo(server.Get(), 26),
            std::string("hello\r\n\0\0\1\2\0\0\0\x0Bstream body", 26));

  // 21 bytes: "reply line" CRLF 12, a 4-byte length of 5, then "bytes".
  ASSERT_TRUE(SendAll(server.Get(), std::string("reply line\r\n\0\0\0\5bytes", 21)));
  EXPECT_EQ(handler->ReadLn(), u"reply line");
  TMemoryStream received;
  // -1 makes ReadStream take the length prefix first, so exactly the 5 bytes are read.
  handler->ReadStream(received, -1, false);
  EXPECT_EQ(std::string(received.Bytes().begin(), received.Bytes().end()), "bytes");

  // Close both ends the connection and frees the binding.
  handler->Close();
  EXPECT_FALSE(handler->Opened());
  EXPECT_FALSE(handler->BindingAllocated());
  EXPECT_EQ(ReceiveUpTo(server.Get(), 1, 2000), "");  // the peer sees the close
}

// Six combinations of IP version and connect time-out.
INSTANTIATE_TEST_SUITE_P(DirectAndTimed, IdIOHandlerStackLoopback,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 2000, -1)));

// Looks without waiting see bytes and a close that arrive after a quiet
// one.
TEST(IdIOHandlerStack, ZeroTimeLooksSeeWhatArrivesAfterAQuietOne) {
  LoopbackListener listener(false);
  auto handler = MakeStack(listener.Address(), listener.Port());
  handler->Open();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  // A look with 0 ms does not wait; nothing has been sent yet.
  EXPECT_FALSE(handler->Readable(0));
  ASSERT_TRUE(SendAll(server.Get(), "late\r\n"));
  // The pause lets the bytes cross loopback before the next look, which must find them without
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(handler->Readable(0));
  EXPECT_EQ(handler->ReadLn(), u"late");
  EXPECT_FALSE(handler->Readable(0));
  EXPECT_TRUE(handler->Connected());
  // Closing the server end; after the pause Connected must report false without any read.
  server.Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(handler->Connected());
}

// The same a fraction of a millisecond after the quiet look: no look
// answers from an earlier one.
TEST(IdIOHandlerStack, EveryZeroTimeLookAsksTheSocketItself) {
  OpenConnection open;
  auto& handler = open.handler;
  ASSERT_TRUE(open.server.Valid());
  test::SendWithoutDelay(open.server.Get());
  // For each kind of zero-time look: it must first find nothing; one byte is sent and
  // SocketHasInput must report it at the socket; the same look must then find it; the byte is read
  // back so the next look starts from empty.
  for (const test::ZeroTimeLook& look : test::ZeroTimeLooks()) {
    SCOPED_TRACE(look.Name);
    EXPECT_FALSE(look.Found(*handler));
    ASSERT_TRUE(SendAll(open.server.Get(), "X"));
    ASSERT_TRUE(test::SocketHasInput(*handler));
    EXPECT_TRUE(look.Found(*handler));
    EXPECT_EQ(handler->ReadByte(), 'X');
  }
  EXPECT_TRUE(handler->Connected());
  open.server.Reset();
  ASSERT_TRUE(test::SocketHasInput(*handler));
  EXPECT_FALSE(handler->Connected());
}

TEST(IdIOHandlerStack, ConnectTimeoutAgainstAPeerThatNeverAnswers) {
  // With a backlog of 0 the first connect fills the queue and the next one
  // hangs in its handshake.
  LoopbackListener listener(false, 0);
  // Takes the single backlog slot, so the handler's connect cannot complete.
  UniqueFd filler = test::ConnectTo(listener.Port());
  ASSERT_TRUE(filler.Valid());
  auto handler = MakeStack("127.0.0.1", listener.Port());
  handler->SetConnectTimeout(300);
  const auto start = Clock::now();
  try {
    handler->Open();
    FAIL() << "connected";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), u"Connect timed out.");
  }
  const int64_t elapsed = MillisecondsSince(start);
  // The lower bound leaves 10 ms of margin below the 300 ms time-out.
  EXPECT_GE(elapsed, 290);
  // Far below the system's own connect time-out (minutes), and far above
  // what a loaded machine adds to 300 ms.
  EXPECT_LT(elapsed, 10'000);
  // A timed-out Open leaves the handler closed and without a socket.
  EXPECT_FALSE(handler->Opened());
  EXPECT_FALSE(handler->BindingAllocated());
}

TEST(IdIOHandlerStack, RefusedConnectRaisesTheSocketErrorEitherWay) {
  RefusingPort refusing;
  // 0 and 1000 run the connect without and with a time-out; both must fail the same way.
  for (int timeout : {0, 1000}) {
    auto handler = MakeStack("127.0.0.1", refusing.Port());
    handler->SetConnectTimeout(timeout);
    try {
      handler->Open();
      FAIL() << "connected, time-out " << timeout;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), WSAECONNREFUSED) << timeout;
      // rfind with position 0 matches only at the start, so this checks the message begins with
      // that prefix.
      EXPECT_EQ(e.Message().rfind(u"Socket Error # 10061\r\n", 0), 0u) << ToUtf8(e.Message());
    }
    // The caller's error handling closes the socket.
    EXPECT_TRUE(handler->BindingAllocated()) << timeout;
    handler->Close();
    EXPECT_FALSE(handler->BindingAllocated());
  }
}

TEST(IdIOHandlerStack, StatusReportsResolveOnlyNames) {
  LoopbackListener listener;
  const std::vector<std::pair<std::string, std::vector<std::pair<TIdStatus, std::string>>>> cases =
      {
          {"127.0.0.1", {{hsConnecting, "Connecting to 127.0.0.1."}}},
          // Not in dotted-quad form, so it is resolved, but as a number: no
          // hosts file or name server is needed.
          {"127.1",
           {{hsResolving, "Resolving hostname 127.1."},
            {hsConnecting, "Connecting to 127.0.0.1."}}},
      };
  // A new log and handler per host; accepting keeps the listener's queue from filling across
  // iterations.
  for (const auto& [host, expected] : cases) {
    StatusLog log;
    auto handler = MakeStack(host, listener.Port());
    handler->SetOnStatus(log.Handler());
    handler->Open();
    // The dotted-quad host yields only a connecting event; only a host that is not in that form
    // adds a resolving event.
    EXPECT_EQ(log.events, expected) << host;
    UniqueFd server = listener.Accept();
  }
}

TEST(IdIOHandlerStack, BindEventsComeInOrderAndReuseIsApplied) {
  LoopbackListener listener;
  auto handler = MakeStack("127.0.0.1", listener.Port());
  std::vector<std::string> events;
  handler->SetOnBeforeBind([&](TComponent* s) {
    EXPECT_EQ(s, handler.get());
    events.push_back(handler->BindingAllocated() ? "before bind: socket" : "before bind");
  });
  handler->SetOnSocketAllocated([&](TComponent*) { events.push_back("allocated"); });
  handler->SetOnAfterBind([&](TComponent*) {
    events.push_back("after bind " + std::string(handler->Binding()->Port() != 0 ? "bound" : "?"));
  });
  handler->SetReuseSocket(rsTrue);
  handler->SetUseNagle(false);
  handler->Open();
  // Expected order: before bind with no socket yet, then allocated, then after bind with a nonzero
  // local port.
  EXPECT_EQ(events, (std::vector<std::string>{"before bind", "allocated", "after bind bound"}));
  // Reuse and the disabled Nagle setting are checked on the real socket options, nonzero meaning
  // set.
  EXPECT_NE(handler->Binding()->GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR), 0);
  EXPECT_NE(handler->Binding()->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
  EXPECT_FALSE(handler->UseNagle());
}

TEST(IdIOHandlerStack, BindsWithinTheLocalPortRange) {
  LoopbackListener listener;
  // A free range: the ports of two sockets we let go of just before.
  LoopbackListener probe;
  // The probe keeps this port bound for the whole test.
  const uint16_t top = probe.Port();
  auto handler = MakeStack("127.0.0.1", listener.Port());
  handler->SetBoundIP(u"127.0.0.1");
  // The allowed range is top-5 up to top.
  handler->SetBoundPortMin(static_cast<uint16_t>(top - 5));
  handler->SetBoundPortMax(top);  // taken by the probe: the next one down is used
  handler->Open();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  const uint16_t local = handler->Binding()->Port();
  EXPECT_GE(local, top - 5);
  EXPECT_LT(local, top);
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(::getpeername(server.Get(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
  // The server's view of the peer port must equal the handler's local port, so the bind took
  // effect on the wire.
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port), local);
}

// --- peer close and errors ------------------------------------------------------------

TEST(IdIOHandlerStack, ConnectedNoticesAPeerCloseWithoutBlocking) {
  LoopbackListener listener;
  auto handler = MakeStack("127.0.0.1", listener.Port());
  StatusLog log;
  handler->SetOnStatus(log.Handler());
  handler->Open();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());

  // A silent, open peer: Connected answers at once.
  const auto start = Clock::now();
  EXPECT_TRUE(handler->Connected());
  EXPECT_LT(MillisecondsSince(start), 1000);

  // Data and close arrive together; each Connected call below does one step, so their order
  // matters.
  ASSERT_TRUE(SendAll(server.Get(), "last words\r\n"));
  server.Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(handler->Connected());  // takes in the data
  EXPECT_TRUE(handler->BindingAllocated());
  EXPECT_TRUE(handler->Connected());  // sees the close; unread input remains
  EXPECT_FALSE(handler->BindingAllocated());
  // The close is reported as the latest status event.
  EXPECT_EQ(log.events.back().first, hsDisconnected);
  EXPECT_EQ(handler->ReadLn(), u"last words");
  // With the buffer empty and the socket gone, Connected is false and a further read raises a
  // graceful close.
  EXPECT_FALSE(handler->Connected());
  try {
    handler->ReadLn();
    FAIL() << "read after close";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
  }
}

// A read that empties the socket answers the zero-time looks right after
// it, but not when its wait saw the peer close: the receive takes that
// close in silence, and the next look must still find it.
TEST(IdIOHandlerStack, ACloseThatCameWithTheLastDataIsSeenRightAfterTheRead) {
  OpenConnection open;
  auto& handler = open.handler;
  UniqueFd& server = open.server;
  ASSERT_TRUE(server.Valid());
  ASSERT_TRUE(SendAll(server.Get(), "more\r\n"));
  EXPECT_EQ(handler->ReadLn(), u"more");
  EXPECT_TRUE(handler->Connected());

  ASSERT_TRUE(SendAll(server.Get(), "last\r\n"));
  server.Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler->ReadLn(), u"last");
  // "last" came with the close; right after reading it, Connected must already be false.
  EXPECT_FALSE(handler->Connected());
}

// Ends the server's side of a connection after ASeconds unless Stop() came
// first, so that a read which would wait forever fails instead.
class Watchdog {
 public:
  // The thread waits on FStopped for up to ASeconds; the predicate keeps it waiting through
  // spurious wakeups and ends the wait at once if Stop came first. Only on time-out does it shut
  // the server socket down both ways, which ends the connection so a read blocked on the other end
  // returns.
  Watchdog(int AFd, int ASeconds)
      : FThread([this, AFd, ASeconds] {
          std::unique_lock lock(FMutex);
          if (!FStopped.wait_for(lock, std::chrono::seconds(ASeconds), [this] { return FStop; })) {
            ::shutdown(AFd, SHUT_RDWR);
          }
        }) {}
  ~Watchdog() { Stop(); }
  // FStop is set under the mutex before the notify, so the waiting thread cannot miss it; the join
  // makes sure the thread is done before the descriptor it captured can be closed.
  void Stop() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FStopped.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FStopped;
  bool FStop = false;
  // Declared last: members are built in order, so the thread starts only after the mutex,
  // condition and flag it uses exist.
  std::thread FThread;
};

TEST(IdIOHandlerStack, EachReadWaitsForItsOwnTimeOut) {
  OpenConnection open;
  auto& handler = open.handler;
  UniqueFd& server = open.server;
  ASSERT_TRUE(server.Valid());
  Watchdog watchdog(server.Get(), 5);

  // A read without a limit, then one with a short limit against silence,
  // then a longer limit than the one before it.
  handler->SetReadTimeout(0);
  // The line arrives 100 ms later from another thread, so the read must wait for it.
  std::jthread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(server.Get(), "unlimited\r\n");
  });
  EXPECT_EQ(handler->ReadLn(), u"unlimited");
  late.join();

  handler->SetReadTimeout(150);
  auto start = Clock::now();
  EXPECT_THROW(handler->ReadLn(), EIdReadTimeout);
  // At least 140 of the 150 ms allows for clock granularity; under 2000 shows an earlier setting
  // did not carry over.
  EXPECT_GE(MillisecondsSince(start), 140);
  EXPECT_LT(MillisecondsSince(start), 2000);

  // Data comes at 400 ms, inside 1500; a read still using the 150 ms limit would fail here.
  handler->SetReadTimeout(1500);
  late = std::jthread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    SendAll(server.Get(), "in time\r\n");
  });
  EXPECT_EQ(handler->ReadLn(), u"in time");
  late.join();
}

// SIGUSR1 caught by a handler that does nothing, without SA_RESTART, for
// as long as this object lives.
class CaughtSignal {
 public:
  // Without SA_RESTART a blocking call interrupted by the signal returns with EINTR instead of
  // resuming, so any wait in the handler must cope with that itself.
  CaughtSignal() {
    struct sigaction quiet {};
    // A capture-less lambda converts to the plain function pointer sa_handler needs.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGUSR1, &quiet, &FSaved);
  }
  // Puts back the action saved in FSaved by the constructor.
  ~CaughtSignal() { ::sigaction(SIGUSR1, &FSaved, nullptr); }
  // No copies, so the saved action is restored exactly once.
  CaughtSignal(const CaughtSignal&) = delete;
  CaughtSignal& operator=(const CaughtSignal&) = delete;

 private:
  struct sigaction FSaved {};
};

TEST(IdIOHandlerStack, ASignalNeitherEndsNorStretchesAReadWait) {
  CaughtSignal caught;

  OpenConnection open;
  auto& handler = open.handler;
  UniqueFd& server = open.server;
  ASSERT_TRUE(server.Valid());
  Watchdog watchdog(server.Get(), 5);
  // The poke threads send SIGUSR1 to this test thread, the one blocked in ReadLn.
  const pthread_t reader = ::pthread_self();

  handler->SetReadTimeout(2000);
  // Signal at 50 ms, data at 200 ms: the read must survive the interruption and still return the
  // line.
  std::jthread poke([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SendAll(server.Get(), "after the signal\r\n");
  });
  EXPECT_EQ(handler->ReadLn(), u"after the signal");
  poke.join();

  handler->SetReadTimeout(300);
  // Signal at 100 ms into a 300 ms wait with no data: the read must not end at the signal but last
  // its full time-out.
  poke = std::jthread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(reader, SIGUSR1);
  });
  const auto start = Clock::now();
  EXPECT_THROW(handler->ReadLn(), EIdReadTimeout);
  EXPECT_GE(MillisecondsSince(start), 290);
  EXPECT_LT(MillisecondsSince(start), 2000);
  poke.join();
}

TEST(IdIOHandlerStack, ResetRaisesAtOnceEvenWithBufferedInput) {
  OpenConnection open;
  auto& handler = open.handler;
  UniqueFd& server = open.server;
  ASSERT_TRUE(SendAll(server.Get(), "a\r\nb\r\n"));
  EXPECT_EQ(handler->ReadLn(), u"a");
  ResetConnection(server);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TIdBytes more;
  try {
    // "b" CRLF is still buffered, fewer than the 10 bytes asked, and the read must raise the reset
    // as a socket error.
    handler->ReadBytes(more, 10);
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), WSAECONNRESET);
  }
}

TEST(IdIOHandlerStack, OpenWithoutHostOrPortMakesNoSocket) {
  // An empty host or a port of 0 each skip the connect: Open succeeds, no socket exists, and a
  // read reports a graceful close.
  for (const auto& [host, port] :
       std::vector<std::pair<std::string, uint16_t>>{{"", 80}, {"127.0.0.1", 0}}) {
    auto handler = MakeStack(host, port);
    handler->Open();
    EXPECT_TRUE(handler->Opened());
    EXPECT_FALSE(handler->BindingAllocated());
    EXPECT_FALSE(handler->Connected());
    try {
      handler->ReadLn();
      FAIL() << "read without a socket";
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
    }
  }
}

// --- settings ------------------------------------------------------------------------------

TEST(IdIOHandlerStack, DestinationSplitsAtTheLastColon) {
  struct Case {
    String text;
    String host;
    int port;
  };
  // The text is split at the last colon and the trimmed rest parsed as the port; a nonnumeric or
  // out-of-range port falls back to DefaultPort 21, and with no colon Host and Port keep their
  // earlier values.
  const std::vector<Case> cases = {
      {u"example.org:8080", u"example.org", 8080},
      {u"example.org: 81 ", u"example.org", 81},
      {u"example.org:http", u"example.org", 21},   // not a number: DefaultPort
      {u"example.org:70000", u"example.org", 21},  // no port at all
      {u"[::1]:443", u"[::1]", 443},
      {u"no colon", u"old", 5},
  };
  for (const auto& c : cases) {
    auto handler = MakeComponent<TIdIOHandlerStack>();
    handler->SetDefaultPort(21);
    handler->SetHost(u"old");
    handler->SetPort(5);
    handler->SetDestination(c.text);
    EXPECT_EQ(handler->Host(), c.host) << ToUtf8(c.text);
    EXPECT_EQ(handler->Port(), c.port) << ToUtf8(c.text);
  }
  auto handler = MakeComponent<TIdIOHandlerStack>();
  handler->SetDefaultPort(80);
  handler->SetHost(u"h");
  handler->SetPort(80);
  // Destination leaves out the port while it equals DefaultPort, 80 here, and appends ":port"
  // otherwise.
  EXPECT_EQ(handler->Destination(), u"h");
  handler->SetPort(8080);
  EXPECT_EQ(handler->Destination(), u"h:8080");
}

TEST(IdIOHandlerStack, TransparentProxyIsDisabledUntilConfigured) {
  LoopbackListener listener;
  auto handler = MakeStack("127.0.0.1", listener.Port());
  // The getter hands out a TIdSocksInfo, disabled until configured.
  auto* socks = dynamic_cast<TIdSocksInfo*>(handler->TransparentProxy());
  ASSERT_NE(socks, nullptr);
  EXPECT_FALSE(socks->Enabled());
  handler->Open();  // a disabled proxy changes nothing
  EXPECT_TRUE(handler->Connected());
  handler->Close();

  // An enabled proxy of a version this library does not speak fails
  // loudly instead of connecting past it.
  socks->SetVersion(svSocks4);
  socks->SetHost(u"127.0.0.1");
  socks->SetPort(listener.Port());
  EXPECT_THROW(handler->Open(), EIdSocksError);
}

TEST(IdIOHandlerStack, TransparentProxyIsCopiedOrReferenced) {
  auto handler = MakeComponent<TIdIOHandlerStack>();
  auto loose = MakeComponent<TIdSocksInfo>();
  loose->SetHost(u"proxy.example");
  handler->SetTransparentProxy(loose.get());
  EXPECT_NE(handler->TransparentProxy(), loose.get());  // a private copy
  EXPECT_EQ(handler->TransparentProxy()->Host(), u"proxy.example");

  auto owner = MakeComponent<TIdComponent>();
  auto* owned = CreateComponent<TIdSocksInfo>(owner.get());
  // A proxy that has an owner is kept by reference instead of copied.
  handler->SetTransparentProxy(owned);
  EXPECT_EQ(handler->TransparentProxy(), owned);  // used by reference
  owned->Free();
  // Its destruction was noticed: the getter makes a fresh disabled one.
  EXPECT_NE(handler->TransparentProxy(), nullptr);
  EXPECT_FALSE(handler->TransparentProxy()->Enabled());
  EXPECT_EQ(handler->TransparentProxy()->Host(), u"");
}

TEST(IdIOHandlerStack, WriteFileOfAMissingFileSendsNothing) {
  auto handler = MakeComponent<TIdIOHandlerStack>();
  // The handler is never opened; for a missing file it reports 0 bytes sent instead of raising.
  EXPECT_EQ(handler->WriteFile(u"/nonexistent/wb_missing"), 0);
}

}  // namespace
}  // namespace wb
