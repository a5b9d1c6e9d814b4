/*
 * Exercises TIdSocketHandle against real loopback sockets: connecting, sending and receiving over
 * IPv4 and IPv6, the errors raised by refused connects and failed binds, binding inside a client
 * port range, closing, the Nagle option, Reset and the IP-version rule, accepting, and aborting a
 * connect from another thread. The fixture raises the stack's usage count for each test and lowers
 * it afterwards. Client handles follow one order: set the IP version, allocate, bind, then set the
 * peer and connect. The port-range tests depend on BlockThreePorts to hold a run of consecutive
 * ports bound, so that the search order of Bind can be seen.
 */
#include "net/IdSocketHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "net/IdWinsock2.h"
#include "support/Loopback.h"
#include "support/Peers.h"

namespace wb {
namespace {

using test::UniqueFd;

class SocketHandleTest : public ::testing::Test {
 protected:
  // Each IncUsage here is balanced by the DecUsage in TearDown, so the stack stays in use for
  // exactly one test.
  void SetUp() override { TIdStack::IncUsage(); }
  void TearDown() override { TIdStack::DecUsage(); }

  // A client handle allocated and bound to any port, as the I/O handler
  // prepares it.
  static void Prepare(TIdSocketHandle& AHandle, TIdIPVersion AVersion = Id_IPv4) {
    // The version is set before AllocateSocket because SetIPVersion throws once a socket is open,
    // as ResetAndIPVersion checks.
    AHandle.SetIPVersion(AVersion);
    AHandle.AllocateSocket();
    AHandle.Bind();
  }
};

// Runs the exchange test once per IP version given by INSTANTIATE_TEST_SUITE_P below.
class SocketHandleExchange : public SocketHandleTest,
                             public ::testing::WithParamInterface<TIdIPVersion> {};

TEST_P(SocketHandleExchange, ConnectsReadsAndWrites) {
  const bool ipv6 = GetParam() == Id_IPv6;
  // On IPv6 the test needs a usable IPv6 loopback, which the macro checks first.
  if (ipv6) WB_REQUIRE_IPV6_LOOPBACK();
  test::LoopbackListener listener(ipv6);
  TIdSocketHandle handle;
  Prepare(handle, GetParam());
  EXPECT_TRUE(handle.HandleAllocated());
  // The handle reports SocketType 1 once allocated; CloseIsIdempotentAndKeepsTheBindings expects 0
  // after closing.
  EXPECT_EQ(handle.SocketType(), 1);
  EXPECT_NE(handle.Port(), 0);  // the system chose one
  handle.SetPeer(ipv6 ? u"::1" : u"127.0.0.1", listener.Port(), GetParam());
  handle.Connect();
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  // The IPv6 peer is read back in full uncompressed form, not as the "::1" passed to SetPeer.
  const String loopback = ipv6 ? u"0:0:0:0:0:0:0:1" : u"127.0.0.1";
  EXPECT_EQ(handle.PeerIP(), loopback);
  EXPECT_EQ(handle.PeerPort(), listener.Port());
  EXPECT_EQ(handle.IP(), loopback);
  EXPECT_EQ(handle.IPVersion(), GetParam());

  // Send returns the number of bytes written: 14 characters of request line plus CRLF make 16.
  EXPECT_EQ(handle.Send(u"GET / HTTP/1.1\r\n"), 16);
  EXPECT_EQ(test::ReceiveUpTo(server.Get(), 16), "GET / HTTP/1.1\r\n");

  // The server has sent nothing yet, so both an immediate poll and a short wait report not
  // readable.
  EXPECT_FALSE(handle.Readable(0));
  EXPECT_FALSE(handle.Readable(30));
  ASSERT_TRUE(test::SendAll(server.Get(), "reply"));
  EXPECT_TRUE(handle.Readable(5000));
  TIdBytes buffer(5);
  std::string got;
  // TCP may deliver "reply" in several pieces, so each Receive adds only the n bytes it filled in
  // the 5-byte buffer.
  while (got.size() < 5) {
    ASSERT_TRUE(handle.Readable(5000));
    const int n = handle.Receive(buffer);
    ASSERT_GT(n, 0);
    got.append(buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(got, "reply");

  // After the server closes, the handle turns readable and Receive returns 0 for the orderly
  // shutdown.
  server.Reset();
  EXPECT_TRUE(handle.Readable(5000));  // the close is readable too
  EXPECT_EQ(handle.Receive(buffer), 0);
}

// The name generator gives each instance the suffix "IPv4" or "IPv6".
INSTANTIATE_TEST_SUITE_P(Versions, SocketHandleExchange, ::testing::Values(Id_IPv4, Id_IPv6),
                         [](const auto& AInfo) {
                           return AInfo.param == Id_IPv6 ? "IPv6" : "IPv4";
                         });

TEST_F(SocketHandleTest, RefusedConnectRaisesTheSocketError) {
  test::RefusingPort refusing;
  TIdSocketHandle handle;
  Prepare(handle);
  handle.SetPeer(u"127.0.0.1", refusing.Port());
  try {
    handle.Connect();
    FAIL() << "connect must be refused";
  } catch (const EIdSocketError& e) {
    // The exception carries the socket error code, and its message is "Socket Error # <code>",
    // CRLF, then the error text.
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_TRUE(handle.HandleAllocated());  // closing is the caller's business
}

// Three consecutive free ports on 127.0.0.1, each held by a bound socket.
struct BlockedRange {
  // Blockers[i] holds port First + i bound; resetting an entry frees that one port.
  uint16_t First = 0;
  std::vector<std::unique_ptr<TIdSocketHandle>> Blockers;
};

// Binds one socket to a port the system chooses, then tries to bind First+1 and First+2. If either
// is taken, the attempt is dropped, its handles are released as range goes out of scope, and it
// starts again, up to 20 times before giving up.
std::optional<BlockedRange> BlockThreePorts() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    BlockedRange range;
    auto first = std::make_unique<TIdSocketHandle>();
    first->AllocateSocket();
    first->SetIP(u"127.0.0.1");
    first->Bind();
    range.First = first->Port();
    // Above 65533, First + 2 would pass 65535, so this port cannot start a run of three.
    if (range.First > 65533) continue;
    range.Blockers.push_back(std::move(first));
    bool ok = true;
    for (int i = 1; i < 3 && ok; ++i) {
      auto next = std::make_unique<TIdSocketHandle>();
      next->AllocateSocket();
      next->SetIP(u"127.0.0.1");
      next->SetPort(static_cast<uint16_t>(range.First + i));
      try {
        next->Bind();
        range.Blockers.push_back(std::move(next));
      } catch (const EIdCouldNotBindSocket&) {
        ok = false;
      }
    }
    if (ok) return range;
  }
  return std::nullopt;
}

// With low..high all held, Bind fails. Once low+1 is freed it must skip the taken high. Once high
// is freed, a second handle gets high before any lower port.
TEST_F(SocketHandleTest, BindTriesTheClientRangeFromTheTop) {
  auto range = BlockThreePorts();
  if (!range) GTEST_SKIP() << "no three consecutive free ports";
  const uint16_t low = range->First;
  const uint16_t high = static_cast<uint16_t>(low + 2);

  TIdSocketHandle handle;
  handle.AllocateSocket();
  handle.SetIP(u"127.0.0.1");
  handle.SetClientPortMin(low);
  handle.SetClientPortMax(high);
  try {
    handle.Bind();
    FAIL() << "every port of the range is taken";
  } catch (const EIdCanNotBindPortInRange& e) {
    // The message names the range as configured, minimum first.
    EXPECT_EQ(e.Message(), u"Can not bind in port range (" + FromUtf8(std::to_string(low)) +
                               u" - " + FromUtf8(std::to_string(high)) + u")");
  }

  // low stays held by Blockers[0] and high by Blockers[2], so low+1 is the only port Bind can
  // find.
  range->Blockers[1].reset();  // frees low + 1; high stays taken
  handle.Bind();
  EXPECT_EQ(handle.Port(), low + 1);

  TIdSocketHandle second;
  second.AllocateSocket();
  second.SetIP(u"127.0.0.1");
  second.SetClientPortMin(low);
  second.SetClientPortMax(high);
  // low+1 is now held by handle, so only high is free; it is also the first port the search tries.
  range->Blockers[2].reset();  // frees high: the first one tried
  second.Bind();
  EXPECT_EQ(second.Port(), high);
}

// An inverted range is refused before any bind is attempted. A nonzero fixed port then makes Bind
// ignore the range and report the taken port instead.
TEST_F(SocketHandleTest, BindRejectsAnInvertedRangeAndATakenPort) {
  TIdSocketHandle handle;
  handle.AllocateSocket();
  handle.SetClientPortMin(5000);
  handle.SetClientPortMax(4000);
  try {
    handle.Bind();
    FAIL() << "an inverted range must be refused";
  } catch (const EIdInvalidPortRange& e) {
    // Both bounds appear as they were set: minimum 5000, then maximum 4000.
    EXPECT_EQ(e.Message(), u"Invalid Port Range (5000 - 4000)");
  }

  TIdSocketHandle taken;
  taken.AllocateSocket();
  taken.SetIP(u"127.0.0.1");
  taken.Bind();
  // A fixed port wins over the range, and it is in use.
  handle.SetIP(u"127.0.0.1");
  handle.SetPort(taken.Port());
  handle.SetClientPortMin(4000);
  handle.SetClientPortMax(5000);
  try {
    handle.Bind();
    FAIL() << "the port is in use";
  } catch (const EIdCouldNotBindSocket& e) {
    EXPECT_EQ(e.Message(), u"Could not bind socket. Address and port are already in use.");
  }
}

TEST_F(SocketHandleTest, CloseIsIdempotentAndKeepsTheBindings) {
  test::LoopbackListener listener;
  TIdSocketHandle handle;
  Prepare(handle);
  handle.SetPeer(u"127.0.0.1", listener.Port());
  handle.Connect();
  const uint16_t localPort = handle.Port();
  handle.CloseSocket();
  EXPECT_FALSE(handle.HandleAllocated());
  // Closing resets the handle to Id_INVALID_SOCKET and the socket type to 0.
  EXPECT_EQ(handle.Handle(), Id_INVALID_SOCKET);
  EXPECT_EQ(handle.SocketType(), 0);
  handle.CloseSocket();  // nothing left to close
  // Closing clears only the socket; the local and peer bindings are kept.
  EXPECT_EQ(handle.Port(), localPort);
  EXPECT_EQ(handle.PeerPort(), listener.Port());
  try {
    // On a closed handle Readable throws EIdConnClosedGracefully instead of returning false.
    handle.Readable(-1);
    FAIL() << "a closed handle is not readable";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
  }
  // The peer saw the connection end.
  UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  EXPECT_EQ(test::ReceiveUpTo(server.Get(), 1), "");
}

TEST_F(SocketHandleTest, NagleSettingFollowsTheSocket) {
  TIdSocketHandle handle;
  // With no socket the value is only stored, and UseNagle returns it.
  handle.SetUseNagle(false);  // no socket: only stored
  EXPECT_FALSE(handle.UseNagle());
  Prepare(handle);
  // Once a socket exists, UseNagle reads the socket, so the stored false no longer shows.
  EXPECT_TRUE(handle.UseNagle());  // the new socket's own setting
  handle.SetUseNagle(false);
  // UseNagle and TCP_NODELAY are opposites: turning Nagle off sets the option nonzero.
  EXPECT_NE(handle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
  handle.SetUseNagle(true);
  EXPECT_EQ(handle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
}

TEST_F(SocketHandleTest, ResetAndIPVersion) {
  TIdSocketHandle handle;
  handle.SetBinding(u"127.0.0.1", 8080, Id_IPv6);
  handle.SetPeer(u"10.0.0.1", 80, Id_IPv6);
  // Reset(false) clears the peer and returns the version to IPv4 but keeps the local IP and port;
  // Reset(true) clears those too.
  handle.Reset(false);
  EXPECT_EQ(handle.IP(), u"127.0.0.1");
  EXPECT_EQ(handle.Port(), 8080);
  EXPECT_EQ(handle.PeerIP(), u"");
  EXPECT_EQ(handle.PeerPort(), 0);
  EXPECT_EQ(handle.IPVersion(), Id_IPv4);
  handle.Reset(true);
  EXPECT_EQ(handle.IP(), u"");
  EXPECT_EQ(handle.Port(), 0);

  handle.AllocateSocket();
  // Setting the version a socket already has is allowed while it is open; only a change throws.
  handle.SetIPVersion(Id_IPv4);  // unchanged: allowed
  try {
    handle.SetIPVersion(Id_IPv6);
    FAIL() << "an open socket keeps its version";
  } catch (const EIdCannotSetIPVersionWhenConnected& e) {
    EXPECT_EQ(e.Message(), u"Cannot change IPVersion when connected");
  }
  handle.CloseSocket();
  handle.SetIPVersion(Id_IPv6);
  EXPECT_EQ(handle.IPVersion(), Id_IPv6);
}

TEST_F(SocketHandleTest, AcceptFillsBothBindings) {
  TIdSocketHandle listening;
  listening.AllocateSocket();
  listening.SetIP(u"127.0.0.1");
  listening.Bind();
  listening.Listen(4);
  UniqueFd client = test::ConnectTo(listening.Port());
  ASSERT_TRUE(client.Valid());
  // A listening socket turns readable when a connection is waiting to be accepted.
  ASSERT_TRUE(listening.Readable(5000));
  TIdSocketHandle accepted;
  // Accept takes the listening socket's raw handle and fills the local binding from the new
  // socket, which shares the listener's port, and the peer binding from the client.
  ASSERT_TRUE(accepted.Accept(listening.Handle()));
  EXPECT_TRUE(accepted.HandleAllocated());
  EXPECT_EQ(accepted.IP(), u"127.0.0.1");
  EXPECT_EQ(accepted.Port(), listening.Port());
  EXPECT_EQ(accepted.PeerIP(), u"127.0.0.1");
  EXPECT_NE(accepted.PeerPort(), 0);
}

TEST_F(SocketHandleTest, CloseAbortsAConnectInProgress) {
  // With a backlog of 0 one connection fills the queue; the next connect
  // waits in its handshake.
  test::LoopbackListener listener(false, 0);
  // filler takes the only queue slot, so the handle's connect cannot finish.
  UniqueFd filler = test::ConnectTo(listener.Port());
  ASSERT_TRUE(filler.Valid());

  TIdSocketHandle handle;
  Prepare(handle);
  handle.SetPeer(u"127.0.0.1", listener.Port());
  // Connect blocks, so it runs on another thread. That thread returns 0 on success or the error
  // code of the EIdSocketError it raised.
  auto connecting = std::async(std::launch::async, [&]() -> int {
    try {
      handle.Connect();
      return 0;
    } catch (const EIdSocketError& e) {
      return e.LastError();
    }
  });
  EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the connect should still be waiting";
  // CloseSocket is called from the test thread while Connect is still blocked on the other one.
  handle.CloseSocket();
  const bool ended = connecting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) {
    // Let the stuck connect fail so the test can end.
    listener = test::LoopbackListener();
  }
  ASSERT_TRUE(ended) << "closing must abort the connect";
  // The aborted connect must have ended with a socket error, not succeeded.
  EXPECT_NE(connecting.get(), 0);
  EXPECT_FALSE(handle.HandleAllocated());
}

}  // namespace
}  // namespace wb
