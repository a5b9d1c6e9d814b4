/*
 * Drives the TCP client through connect, exchange and disconnect against loopback peers and a fake
 * handler from the support code. EventLog records status texts and the connected and disconnected
 * callbacks in order, so tests can assert exact sequences. It tags each status text as reported by
 * the client itself or by its handler. Most tests let the client build its own stack handler in
 * Connect. Others hand it an outside handler to check ownership, intercept agreement and the
 * text-protocol helpers, then clear it with SetIOHandler(nullptr) at the end.
 */
#include "net/IdTCPClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/IdExceptionCore.h"
#include "net/IdIOHandlerStack.h"
#include "net/IdWinsock2.h"
#include "platform/Classes.h"
#include "support/FakeIOHandler.h"
#include "support/Loopback.h"
#include "support/Peers.h"

namespace wb {
namespace {

using test::LoopbackListener;
using test::ReceiveUpTo;
using test::RefusingPort;
using test::SendAll;
using test::TFakeIOHandler;
using test::UniqueFd;
using Clock = std::chrono::steady_clock;

// Status reports, OnConnected and OnDisconnected of a client, in order, each
// tagged with who reported it.
struct EventLog {
  std::vector<std::string> events;
  void Attach(TIdTCPClient& AClient) {
    // A status raised by the handler arrives with the handler as sender, so comparing the sender
    // with the client splits the two sources.
    AClient.SetOnStatus([this, &AClient](TComponent* ASender, TIdStatus, const String& AText) {
      events.push_back((ASender == &AClient ? "client: " : "handler: ") + ToUtf8(AText));
    });
    AClient.SetOnConnected([this](TComponent*) { events.push_back("OnConnected"); });
    AClient.SetOnDisconnected([this](TComponent*) { events.push_back("OnDisconnected"); });
  }
  // Take returns what was logged and empties the log, so each check sees only the events since the
  // last one.
  std::vector<std::string> Take() { return std::exchange(events, {}); }
};

// The host defaults to the IPv4 loopback. An empty host or port 0 is passed below to make Connect
// refuse.
TComponentPtr<TIdTCPClient> MakeClient(uint16_t APort, const char* AHost = "127.0.0.1") {
  auto client = MakeComponent<TIdTCPClient>();
  client->SetHost(FromUtf8(AHost));
  client->SetPort(APort);
  client->SetReadTimeout(3000);  // a mistake fails instead of hanging
  return client;
}

// An intercept that does nothing. Only its identity matters, in the tests of which intercept a
// client and its handler share.
class TTestIntercept : public TIdConnectionIntercept {
 public:
  using TIdConnectionIntercept::TIdConnectionIntercept;
  void Connect(TComponent*) override {}
  void Disconnect() override {}
  void Receive(TIdBytes&) override {}
  void Send(TIdBytes&) override {}
};

// --- connecting -----------------------------------------------------------------------

TEST(IdTCPClient, ConnectExchangeAndDisconnectReportInOrder) {
  LoopbackListener listener;
  auto client = MakeClient(listener.Port());
  EventLog log;
  log.Attach(*client);
  client->Connect();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  // The handler reports Connecting before the client's own Connected, and OnConnected fires last.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"handler: Connecting to 127.0.0.1.",
                                                  "client: Connected.", "OnConnected"}));
  ASSERT_NE(client->Socket(), nullptr);
  // The handler the client built is exposed both as Socket and as IOHandler, and the client owns
  // it.
  EXPECT_EQ(client->Socket(), client->IOHandler());
  EXPECT_TRUE(client->ManagedIOHandler());
  EXPECT_EQ(client->IOHandler()->Owner(), client.get());

  client->IOHandler()->WriteLn(u"ping");
  // WriteLn ends the line with CR LF, so six bytes are read. ReadLn strips the ending on the way
  // back.
  EXPECT_EQ(ReceiveUpTo(server.Get(), 6), "ping\r\n");
  ASSERT_TRUE(SendAll(server.Get(), "pong\r\n"));
  EXPECT_EQ(client->IOHandler()->ReadLn(), u"pong");

  client->Disconnect();
  EXPECT_FALSE(client->Connected());
  // Disconnect reports Disconnecting, then fires OnDisconnected, then reports Disconnected.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"client: Disconnecting.", "OnDisconnected",
                                                  "client: Disconnected."}));
  EXPECT_NE(client->IOHandler(), nullptr);  // kept for the next Connect
  // A second Disconnect on a closed client logs nothing.
  client->Disconnect();
  EXPECT_TRUE(log.Take().empty());
}

TEST(IdTCPClient, ConnectTwiceLeavesTheConnectionIntact) {
  LoopbackListener listener;
  auto client = MakeClient(listener.Port());
  client->Connect();
  UniqueFd server = listener.Accept();
  try {
    // Connecting again raises without disturbing the live connection, which still carries data
    // afterwards.
    client->Connect();
    FAIL() << "connected twice";
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_EQ(e.Message(), u"Already connected.");
  }
  EXPECT_TRUE(client->Connected());
  client->IOHandler()->WriteLn(u"still here");
  EXPECT_EQ(ReceiveUpTo(server.Get(), 12), "still here\r\n");
}

TEST(IdTCPClient, ConnectNeedsHostAndPort) {
  auto noHost = MakeClient(80, "");
  // The host is checked before the port. When the port is missing, no handler is created.
  EXPECT_THROW(noHost->Connect(), EIdHostRequired);
  auto noPort = MakeClient(0);
  EXPECT_THROW(noPort->Connect(), EIdPortRequired);
  EXPECT_EQ(noPort->IOHandler(), nullptr);
}

TEST(IdTCPClient, FailedConnectDropsTheImplicitHandler) {
  RefusingPort refusing;
  auto client = MakeClient(refusing.Port());
  try {
    client->Connect();
    FAIL() << "connected";
  } catch (const EIdSocketError& e) {
    // The refused connect also drops the handler that Connect created implicitly, as checked
    // below.
    EXPECT_EQ(e.LastError(), WSAECONNREFUSED);
  }
  EXPECT_EQ(client->IOHandler(), nullptr);
  EXPECT_EQ(client->Socket(), nullptr);
  EXPECT_FALSE(client->ManagedIOHandler());

  LoopbackListener listener;
  // Host and port given as arguments here; Connect builds a fresh handler because the last one was
  // dropped.
  client->Connect(u"127.0.0.1", listener.Port());  // a fresh handler
  EXPECT_TRUE(client->Connected());
  EXPECT_NE(client->IOHandler(), nullptr);
}

TEST(IdTCPClient, ConnectTimeoutRaisesWithinItsTime) {
  LoopbackListener listener(false, 0);
  // The filler connection is made first so that the client's own connect is left waiting until
  // ConnectTimeout ends it.
  UniqueFd filler = test::ConnectTo(listener.Port());
  ASSERT_TRUE(filler.Valid());
  auto client = MakeClient(listener.Port());
  client->SetConnectTimeout(300);
  const auto start = Clock::now();
  try {
    client->Connect();
    FAIL() << "connected";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), u"Connect timed out.");
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Allows a small margin below the 300 ms set.
  EXPECT_GE(elapsed, 290);
  // Far below the system's own connect time-out (minutes), and far above
  // what a loaded machine adds to 300 ms.
  EXPECT_LT(elapsed, 10'000);
  // A timed-out connect drops the implicit handler, as a refused one does.
  EXPECT_EQ(client->IOHandler(), nullptr);
}

TEST(IdTCPClient, ConnectsOverIPv6) {
  WB_REQUIRE_IPV6_LOOPBACK();
  LoopbackListener listener(true);
  auto client = MakeClient(listener.Port(), "::1");
  client->SetIPVersion(Id_IPv6);
  client->Connect();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  // The handler's binding reports IPv6, as set through SetIPVersion before Connect.
  EXPECT_EQ(client->Socket()->Binding()->IPVersion(), Id_IPv6);
  client->IOHandler()->WriteLn(u"six");
  EXPECT_EQ(ReceiveUpTo(server.Get(), 5), "six\r\n");
}

TEST(IdTCPClient, BindsWithinTheLocalPortRange) {
  LoopbackListener listener;
  LoopbackListener probe;  // holds the top of the range
  const uint16_t top = probe.Port();
  auto client = MakeClient(listener.Port());
  client->SetBoundIP(u"127.0.0.1");
  // The range is top-5 to top, and the probe holds top, so the client must land strictly below it.
  // The port the server sees for its peer confirms this.
  client->SetBoundPortMin(static_cast<uint16_t>(top - 5));
  client->SetBoundPortMax(top);
  client->Connect();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(::getpeername(server.Get(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
  const uint16_t local = ntohs(peer.sin_port);
  EXPECT_GE(local, top - 5);
  EXPECT_LT(local, top);
  EXPECT_EQ(client->Socket()->Binding()->Port(), local);
}

TEST(IdTCPClient, ConnectAndGetAllReadsUntilClose) {
  LoopbackListener listener;
  // The accepted socket is released when the lambda ends, and ConnectAndGetAll reads until that
  // close. The client is left disconnected.
  std::thread server([&] {
    UniqueFd peer = listener.Accept();
    if (peer.Valid()) SendAll(peer.Get(), "everything the server had");
  });
  auto client = MakeClient(listener.Port());
  EXPECT_EQ(client->ConnectAndGetAll(), u"everything the server had");
  server.join();
  EXPECT_FALSE(client->Connected());
}

// --- disconnecting -------------------------------------------------------------------------

TEST(IdTCPClient, DisconnectWithoutConnectDoesNothing) {
  // Nothing was connected, so no event at all is logged.
  auto client = MakeClient(80);
  EventLog log;
  log.Attach(*client);
  client->Disconnect();
  EXPECT_TRUE(log.Take().empty());
}

TEST(IdTCPClient, DisconnectAfterThePeerClosedReportsOnce) {
  LoopbackListener listener;
  auto client = MakeClient(listener.Port());
  EventLog log;
  log.Attach(*client);
  client->Connect();
  // The connect events are discarded so the checks below see only what follows.
  log.Take();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(SendAll(server.Get(), "unread"));
  server.Reset();
  // The wait lets both the data and the close reach the client's socket before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(client->Connected());  // takes in the data, not yet the close
  EXPECT_TRUE(log.Take().empty());

  client->Disconnect();
  // The handler notices the close on its own; the connection then reports
  // its disconnect once.
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"handler: Disconnected.", "client: Disconnecting.",
                                      "OnDisconnected", "client: Disconnected."}));
  EXPECT_EQ(client->IOHandler()->InputBufferAsString(), u"unread");  // the bytes stay
  client->Disconnect();
  EXPECT_TRUE(log.Take().empty());
}

// --- settings and handlers ---------------------------------------------------------------

TEST(IdTCPClient, ReadTimeoutGoesToTheHandlerAtOnce) {
  LoopbackListener listener;
  auto client = MakeClient(listener.Port());
  client->Connect();
  // The read timeout is shared both ways between the client and its connected handler.
  client->SetReadTimeout(1234);
  EXPECT_EQ(client->IOHandler()->ReadTimeout(), 1234);
  client->IOHandler()->SetReadTimeout(99);
  EXPECT_EQ(client->ReadTimeout(), 99);
}

// An outside handler is not managed by the client. The client copies its host and port into it and
// closes it on Disconnect. When the client is destroyed, the handler is closed but left alive.
TEST(IdTCPClient, OutsideHandlerIsClosedButNeverDestroyed) {
  auto handler = MakeComponent<TFakeIOHandler>();
  {
    auto client = MakeClient(80);
    client->SetIOHandler(handler.get());
    EXPECT_FALSE(client->ManagedIOHandler());
    EXPECT_EQ(client->Socket(), nullptr);
    EXPECT_EQ(handler->Host(), u"127.0.0.1");  // the client's settings are copied
    EXPECT_EQ(handler->Port(), 80);
    handler->Open();
    EXPECT_TRUE(client->Connected());
    client->Disconnect();
    EXPECT_FALSE(handler->Opened());
    // Reopened so that it is the client's destruction below that must close it.
    handler->Open();
  }
  // The client is gone; the handler lives on, closed.
  EXPECT_FALSE(handler->Opened());
  // No work target is left pointing at the destroyed client.
  EXPECT_EQ(handler->WorkTarget(), nullptr);
}

TEST(IdTCPClient, HandlerDestroyedFromOutsideIsForgotten) {
  auto client = MakeClient(80);
  auto* handler = CreateComponent<TIdIOHandlerStack>();
  client->SetIOHandler(handler);
  EXPECT_EQ(client->Socket(), handler);
  // Freeing the handler directly must clear the client's references to it, so neither accessor
  // returns a dangling pointer.
  handler->Free();
  EXPECT_EQ(client->IOHandler(), nullptr);
  EXPECT_EQ(client->Socket(), nullptr);
}

TEST(IdTCPClient, OperationsThatNeedAHandler) {
  auto client = MakeClient(80);
  TStringList header;
  try {
    // Without a handler these raise Not Connected. CheckForGracefulDisconnect raises only when
    // asked to, and with false it returns quietly.
    client->WriteHeader(header);
    FAIL() << "no exception";
  } catch (const EIdNotConnected& e) {
    EXPECT_EQ(e.Message(), u"Not Connected");
  }
  EXPECT_THROW(client->SendCmd(u"NOOP"), EIdNotConnected);
  try {
    client->CheckForGracefulDisconnect(true);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Not Connected");
  }
  client->CheckForGracefulDisconnect(false);
}

TEST(IdTCPClient, CreateIOHandlerIsRefusedWhileConnected) {
  LoopbackListener listener;
  auto client = MakeClient(listener.Port());
  // Before Connect, CreateIOHandler makes a managed stack handler that Connect then uses. Once
  // connected, replacing it is refused.
  client->CreateIOHandler();
  EXPECT_TRUE(client->ManagedIOHandler());
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(client->IOHandler()), nullptr);
  client->Connect();
  try {
    client->CreateIOHandler();
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Cannot change a connected IOHandler.");
  }
}

TEST(IdTCPClient, DifferentInterceptsAreRefused) {
  auto client = MakeClient(80);
  auto mine = MakeComponent<TTestIntercept>();
  auto other = MakeComponent<TTestIntercept>();
  auto handler = MakeComponent<TFakeIOHandler>();
  // The client's intercept and its handler's must agree. A handler with a different intercept is
  // refused, and one with none receives the client's.
  client->SetIntercept(mine.get());
  handler->SetIntercept(other.get());
  try {
    client->SetIOHandler(handler.get());
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"The IOHandler already has a different Intercept assigned");
  }
  handler->SetIntercept(nullptr);
  client->SetIOHandler(handler.get());
  EXPECT_EQ(handler->Intercept(), mine.get());  // handed on
  EXPECT_EQ(client->Intercept(), mine.get());
  // Once the handler holds another intercept, setting a new one on the client is refused too.
  handler->SetIntercept(other.get());  // the handler now disagrees
  auto third = MakeComponent<TTestIntercept>();
  EXPECT_THROW(client->SetIntercept(third.get()), EIdException);
  // Detached before the locals go out of scope.
  client->SetIOHandler(nullptr);
}

// --- text-protocol helpers ------------------------------------------------------------------

TEST(IdTCPClient, WriteHeaderTurnsTheFirstEqualsIntoAColon) {
  auto handler = MakeComponent<TFakeIOHandler>();
  auto client = MakeClient(80);
  client->SetIOHandler(handler.get());
  handler->Open();
  TStringList header;
  header.Add(u"Name=a=b");
  header.Add(u"Empty=");
  client->WriteHeader(header);
  ASSERT_EQ(handler->Writes().size(), 1u);
  // Each entry is split at its first = only, so later ones stay in the value. An empty value still
  // gets the colon and space, a blank line ends the header, and all of it goes out in one write.
  EXPECT_EQ(handler->Written(), "Name: a=b\r\nEmpty: \r\n\r\n");
  client->SetIOHandler(nullptr);
}

TEST(IdTCPClient, SendCmdChecksTheReplyCode) {
  auto handler = MakeComponent<TFakeIOHandler>();
  auto client = MakeClient(80);
  client->SetIOHandler(handler.get());
  handler->Open();
  handler->SetReadTimeout(2000);
  // The multi-line reply is read up to the line whose code is followed by a space. The blank line
  // inside is not kept, which leaves two text lines.
  handler->AddInput("250-first\r\n\r\n250 last\r\n500 no such command\r\n");
  EXPECT_EQ(client->SendCmd(u"NOOP", int16_t{250}), 250);
  EXPECT_EQ(handler->Written(), "NOOP\r\n");
  EXPECT_EQ(client->LastCmdResult().Code(), u"250");
  EXPECT_EQ(client->LastCmdResult().Text().Count(), 2);
  EXPECT_EQ(client->LastCmdResult().Text().Get(1), u"last");
  try {
    // A code outside the accepted list raises a reply error that carries the code and has the
    // reply text as its message.
    client->SendCmd(u"BOGUS", std::vector<int16_t>{200, 250});
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.Message(), u"no such command");
  }
  client->SetIOHandler(nullptr);
}

}  // namespace
}  // namespace wb
