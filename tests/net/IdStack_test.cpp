/*
 * Tests the process-wide socket stack, whose shared state is StackUsageCount and the single
 * StackInstance it guards. The two counting tests skip unless no other test holds a use. Every
 * fixture test takes one use in SetUp and gives it back in TearDown. The fixture tests drive the
 * stack against real loopback peers from the support helpers: they connect and exchange bytes,
 * check name and address conversions, byte order and error texts, and use the 64-handle socket
 * list with its select calls. A use left behind by any test makes the counting tests skip rather
 * than fail.
 */
#include "net/IdStack.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <cstring>

#include "core/IdExceptionCore.h"
#include "net/IdStackWindows.h"
#include "net/IdWinsock2.h"
#include "support/Loopback.h"
#include "support/Peers.h"

namespace wb {
namespace {

TEST(StackUsage, FirstUseCreatesTheStackAndLastUseFreesIt) {
  // Skips rather than fails when another test holds a use, because the counts below assume the
  // stack starts absent.
  if (StackUsageCount != 0) GTEST_SKIP() << "another test still holds the stack";
  TIdStack::IncUsage();
  // The first IncUsage builds the instance. The second must reuse that same instance and only
  // raise the count to 2.
  TIdStack* first = StackInstance.get();
  ASSERT_NE(first, nullptr);
  TIdStack::IncUsage();
  EXPECT_EQ(StackInstance.get(), first);
  EXPECT_EQ(StackUsageCount, 2);
  TIdStack::DecUsage();
  EXPECT_EQ(StackInstance.get(), first);
  // Dropping the last use frees the instance. A further DecUsage at zero must leave the count at
  // 0, not take it below.
  TIdStack::DecUsage();
  EXPECT_EQ(StackInstance, nullptr);
  EXPECT_EQ(StackUsageCount, 0);
  TIdStack::DecUsage();  // at zero: nothing
  EXPECT_EQ(StackUsageCount, 0);
  // The library stays started after the stack is gone.
  EXPECT_TRUE(SocketLibraryLoaded());
  EXPECT_TRUE(SocketLibraryStarted);
}

TEST(StackUsage, RefusesAStrayInstanceAndAMissingClass) {
  if (StackUsageCount != 0) GTEST_SKIP() << "another test still holds the stack";
  // A stack put in place by hand while the count is 0 counts as left over, so IncUsage must raise
  // instead of replacing it.
  StackInstance = NewStackWindows();
  try {
    TIdStack::IncUsage();
    FAIL() << "a stack left over must be refused";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Stack already created.");
  }
  // Cleared before the next check so that the missing class is the only fault left.
  StackInstance.reset();
  // The class is saved and restored so later tests can still create the stack. Each refused
  // IncUsage must leave the count at 0, which is checked at the end.
  const TIdStackClass saved = StackClass;
  StackClass = nullptr;
  try {
    TIdStack::IncUsage();
    FAIL() << "no stack class must be refused";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Stack Class is undefined.");
  }
  StackClass = saved;
  EXPECT_EQ(StackUsageCount, 0);
}

// Holds one use of the stack for the test.
class StackTest : public ::testing::Test {
 protected:
  // SetUp and TearDown pair one IncUsage with one DecUsage, so the count returns to where it was.
  // Stack() dereferences the instance, which exists only between the two.
  void SetUp() override { TIdStack::IncUsage(); }
  void TearDown() override { TIdStack::DecUsage(); }
  TIdStack& Stack() { return *StackInstance; }
};

// Runs the exchange once per IP version listed in INSTANTIATE_TEST_SUITE_P below.
class StackExchange : public StackTest, public ::testing::WithParamInterface<TIdIPVersion> {};

TEST_P(StackExchange, ConnectsAndExchangesBytes) {
  const TIdIPVersion version = GetParam();
  const bool ipv6 = version == Id_IPv6;
  if (ipv6) WB_REQUIRE_IPV6_LOOPBACK();
  test::LoopbackListener listener(ipv6);
  const String address = ipv6 ? u"::1" : u"127.0.0.1";
  // The stack reports IPv6 addresses in full, uncompressed form, so ::1 comes back as eight
  // groups.
  const String canonical = ipv6 ? u"0:0:0:0:0:0:0:1" : u"127.0.0.1";

  const TIdStackSocketHandle s = Stack().NewSocketHandle(Id_SOCK_STREAM, 0, version);
  Stack().Connect(s, address, listener.Port(), version);
  // A successful accept shows the connect reached the listener. Without it every later check would
  // be meaningless, hence ASSERT.
  test::UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.Valid());

  String ip;
  uint16_t port = 0;
  TIdIPVersion got = Id_IPv4;
  Stack().GetPeerName(s, ip, port, got);
  EXPECT_EQ(ip, canonical);
  EXPECT_EQ(port, listener.Port());
  EXPECT_EQ(got, version);
  Stack().GetSocketName(s, ip, port, got);
  EXPECT_EQ(ip, canonical);
  // The system picks the local port, so only its being nonzero is checked.
  EXPECT_NE(port, 0);

  const TIdBytes hello = {'h', 'e', 'l', 'l', 'o', '!'};
  // Send takes an offset and a length and returns the count sent. Offset 1 and length 4 of
  // "hello!" send "ello".
  EXPECT_EQ(Stack().Send(s, hello, 1, 4), 4);  // "ello"
  EXPECT_EQ(test::ReceiveUpTo(server.Get(), 4), "ello");

  ASSERT_TRUE(test::SendAll(server.Get(), "pong"));
  TIdBytes buffer(16);
  std::string received;
  // Receive may return fewer bytes than were sent, so the loop appends until all four bytes of
  // "pong" have arrived. A zero or error return fails at once instead of looping.
  while (received.size() < 4) {
    const int n = Stack().Receive(s, buffer);
    ASSERT_GT(n, 0);
    received.append(buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(received, "pong");

  server.Reset();
  // Once the server end is closed, Receive returns 0 rather than raising.
  EXPECT_EQ(Stack().Receive(s, buffer), 0);  // the peer closed
  Stack().Disconnect(s);
}

INSTANTIATE_TEST_SUITE_P(Versions, StackExchange, ::testing::Values(Id_IPv4, Id_IPv6),
                         [](const auto& AInfo) {
                           return AInfo.param == Id_IPv6 ? "IPv6" : "IPv4";
                         });

TEST_F(StackTest, RefusedConnectRaises10061WithItsText) {
  // The error keeps its code, and the message is "Socket Error # " plus the code, a CR LF, and the
  // text.
  test::RefusingPort refusing;
  const TIdStackSocketHandle s = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  try {
    Stack().Connect(s, u"127.0.0.1", refusing.Port());
    FAIL() << "connect must be refused";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  Stack().Disconnect(s);
}

// Names the resolver refuses by their form (an empty label, a label over 63
// characters), so that no name server is asked and the answer is the same
// with or without one.
TEST_F(StackTest, UnknownHostRaises11001) {
  // The third name is built with an explicit length of 12, so its embedded NUL and the two dots
  // after it are part of the name. The name must fail rather than resolve as 127.0.0.1.
  for (const String& name : {String(u"no-such-host..invalid"), String(64, u'x') + u".invalid",
                             String(u"127.0.0.1\0..", 12)}) {
    try {
      Stack().LookupHostAddress(name, Id_IPv4);
      FAIL() << "the name must not resolve";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 11001);
      EXPECT_EQ(e.Message(), u"Socket Error # 11001\r\nHost not found.");
    }
  }
}

TEST_F(StackTest, ResolveHost) {
  // "127.1" is not a dotted quad, so it goes through the lookup, which
  // reads it as a number: no hosts file or name server is needed.
  EXPECT_EQ(Stack().ResolveHost(u"127.1"), u"127.0.0.1");
  EXPECT_EQ(Stack().ResolveHost(u"192.168.0.1"), u"192.168.0.1");
  EXPECT_EQ(Stack().LookupHostAddress(u"127.1", Id_IPv4), u"127.0.0.1");
  // For IPv6, ResolveHost returns the address in full eight-group form.
  EXPECT_EQ(Stack().ResolveHost(u"::1", Id_IPv6), u"0:0:0:0:0:0:0:1");
  // Not an address, so it is looked up as a name, which does not exist.
  EXPECT_THROW(Stack().ResolveHost(u"192.168.0.256"), EIdSocketError);
  // A version value outside the known ones raises EIdIPVersionUnsupported, not a socket error.
  EXPECT_THROW(Stack().ResolveHost(u"x", static_cast<TIdIPVersion>(7)), EIdIPVersionUnsupported);
}

// The machine's name comes from the kernel, not from a resolver.
TEST_F(StackTest, HostNameIsTheKernelsNodeName) {
  utsname node{};
  ASSERT_EQ(::uname(&node), 0);
  EXPECT_EQ(ToUtf8(Stack().HostName()), node.nodename);
}

// A reverse lookup needs a hosts file or a name server, which a bare
// system lacks: the answer must be the C library's own, and with none the
// lookup raises a socket error.
TEST_F(StackTest, HostByAddressGivesTheSystemsNameOrASocketError) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes getnameinfo fail when no name is known, rather than return the address as
  // text. Its result decides which outcome the stack is held to.
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback, name,
                               sizeof name, nullptr, 0, NI_NAMEREQD);
  if (rc == 0) {
    EXPECT_EQ(ToUtf8(Stack().HostByAddress(u"127.0.0.1")), name);
    return;
  }
  EXPECT_THROW(Stack().HostByAddress(u"127.0.0.1"), EIdSocketError);
  // Skipped rather than passed, so the report shows that no name was compared.
  GTEST_SKIP() << "the system has no name for 127.0.0.1 (" << ::gai_strerror(rc)
               << "): only the failure was checked";
}

TEST_F(StackTest, IsIPTakesFourPartsFrom0To255) {
  const struct {
    const Char* Text;
    bool Expected;
  } cases[] = {
      {u"1.2.3.4", true},         {u"1.2.3.4.", true},   {u"0.0.0.0", true},
      {u"255.255.255.255", true}, {u"1.2.3", false},     {u"1.2.3.4.5", false},
      {u"a.b.c.d", false},        {u"1.2.3.256", false}, {u"", false},
  };
  // A trailing dot after four parts is accepted, but five parts and a part of 256 are refused.
  // ToUtf8 prints the failing case.
  for (const auto& c : cases) EXPECT_EQ(Stack().IsIP(c.Text), c.Expected) << ToUtf8(c.Text);
}

TEST_F(StackTest, AddressTextConversions) {
  uint8_t loopback6[16] = {};
  loopback6[15] = 1;
  // The bytes are in network order: fifteen zeros then a 1 is ::1, which prints as eight full
  // groups.
  EXPECT_EQ(Stack().TranslateTInAddrToString(loopback6, Id_IPv6), u"0:0:0:0:0:0:0:1");

  uint8_t bytes[16] = {};
  Stack().TranslateStringToTInAddr(u"fe80::2aa:ff:fe9a:4ca2", bytes, Id_IPv6);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0x80);
  // Converting back prints upper-case hex groups with :: expanded, so the compressed input does
  // not round-trip as text.
  EXPECT_EQ(Stack().TranslateTInAddrToString(bytes, Id_IPv6), u"FE80:0:0:0:2AA:FF:FE9A:4CA2");

  Stack().TranslateStringToTInAddr(u"10.20.30.40", bytes, Id_IPv4);
  EXPECT_EQ(std::memcmp(bytes, "\x0A\x14\x1E\x28", 4), 0);
  EXPECT_EQ(Stack().TranslateTInAddrToString(bytes, Id_IPv4), u"10.20.30.40");

  // Three parts raise a conversion error instead of giving a zero-filled address.
  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"1.2.3", bytes, Id_IPv4), EConvertError);
  // A part beyond a byte would silently address another host.
  try {
    Stack().TranslateStringToTInAddr(u"1.2.3.300", bytes, Id_IPv4);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'300' is not a valid IPv4 address part");
  }
  // Two :: in one address raise the IPv6-specific error.
  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"1::2::3", bytes, Id_IPv6), EIdInvalidIPv6Address);
}

TEST_F(StackTest, ByteOrder) {
  const uint64_t value = 0x0102030405060708ULL;
  const uint64_t net = Stack().HostToNetwork(value);
  uint8_t memory[8];
  std::memcpy(memory, &net, sizeof memory);
  // The most significant byte, 01, must come first in memory whatever the host's own order.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(memory[i], i + 1);
  EXPECT_EQ(Stack().NetworkToHost(net), value);

  const uint32_t net32 = Stack().HostToNetwork(uint32_t{0x01020304});
  std::memcpy(memory, &net32, 4);
  EXPECT_EQ(memory[0], 1);
  EXPECT_EQ(memory[3], 4);
  // HostToNetwork on an IPv6 address swaps each 16-bit word, so the last word 0x0102 must be
  // stored as byte 01 then byte 02.
  const TIdIPv6Address words = {1, 2, 3, 4, 5, 6, 7, 0x0102};
  const TIdIPv6Address netWords = Stack().HostToNetwork(words);
  std::memcpy(memory, &netWords[7], 2);
  EXPECT_EQ(memory[0], 1);
  EXPECT_EQ(memory[1], 2);
  EXPECT_EQ(Stack().NetworkToHost(netWords), words);
}

TEST_F(StackTest, ErrorChecksAndTexts) {
  // A non-negative result passes through unchanged. Only -1 makes the stack read the last error.
  EXPECT_EQ(Stack().CheckForSocketError(5), 5);
  Stack().WSSetLastError(10053);
  // With -1, and the last error in the ignore list, it returns that code instead of raising.
  EXPECT_EQ(Stack().CheckForSocketError(-1, {10053, 10058}), 10053);
  // A non-error result is returned as is, even when an ignore list is given.
  EXPECT_EQ(Stack().CheckForSocketError(7, {10053}), 7);
  Stack().WSSetLastError(10054);
  try {
    Stack().CheckForSocketError(-1, {10053, 10058});
    FAIL() << "10054 is not ignored";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
  Stack().WSSetLastError(10038);
  // Some codes map to subclasses: 10038 raises EIdNotASocket.
  EXPECT_THROW(Stack().CheckForSocketError(-1), EIdNotASocket);
  EXPECT_EQ(Stack().WSTranslateSocketErrorMsg(10066),
            u"Socket Error # 10066\r\nDirectory not empty");
  // An unknown code keeps the prefix and line break, with an empty text after them.
  EXPECT_EQ(Stack().WSTranslateSocketErrorMsg(12345), u"Socket Error # 12345\r\n");
}

TEST_F(StackTest, EmptySendMakesNoSystemCall) {
  // On an invalid handle any system call would fail.
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, TIdBytes{}), 0);
  // An offset equal to the buffer's size sends nothing and returns 0, like the empty buffer. An
  // offset of -1, or the whole buffer, reaches the invalid handle and raises.
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, TIdBytes{1, 2}, 2), 0);
  EXPECT_THROW(Stack().Send(Id_INVALID_SOCKET, TIdBytes{1, 2}, -1), EIdSocketError);
  EXPECT_THROW(Stack().Send(Id_INVALID_SOCKET, TIdBytes{1, 2}), EIdSocketError);
}

TEST_F(StackTest, NonBlockingReceiveWouldBlock) {
  test::SocketPair pair = test::ConnectedPair();
  // SetBlocking and WouldBlock belong to the BSD base class, so the stack is cast to it. A
  // reference dynamic_cast throws std::bad_cast if the stack is of another kind.
  auto& bsd = dynamic_cast<TIdStackBSDBase&>(Stack());
  bsd.SetBlocking(pair.Client.Get(), false);
  TIdBytes buffer(8);
  try {
    // The peer has sent nothing, so a non-blocking Receive raises, and its code must be one that
    // WouldBlock recognises.
    Stack().Receive(pair.Client.Get(), buffer);
    FAIL() << "nothing to read";
  } catch (const EIdSocketError& e) {
    EXPECT_TRUE(bsd.WouldBlock(e.LastError()));
  }
  Stack().SetSocketOption(pair.Client.Get(), Id_SOL_SOCKET, Id_SO_KEEPALIVE, 1);
  EXPECT_NE(Stack().GetSocketOption(pair.Client.Get(), Id_SOL_SOCKET, Id_SO_KEEPALIVE), 0);
}

TEST_F(StackTest, SocketListHoldsAtMost64Handles) {
  auto list = TIdSocketList::CreateSocketList();
  // Handles 1000 to 1063, plain numbers with none opened, fill the list to its limit of 64.
  for (int i = 0; i < 64; ++i) list->Add(1000 + i);
  try {
    list->Add(2000);
    FAIL() << "a 65th handle must be refused";
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_EQ(e.Message(), u"Set Size Exceeded.");
  }
  EXPECT_EQ(list->Count(), 64);
  // Items checks its index against the count, so 64 and -1 are both refused with the same set-size
  // error.
  EXPECT_THROW(list->Items(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(list->Items(-1), EIdStackSetSizeExceeded);

  list->Remove(1000);  // the last handle takes its place
  EXPECT_EQ(list->Count(), 63);
  // Removal moves the last entry into the gap, so index 0 now holds 1063 and the order is not
  // kept.
  EXPECT_EQ(list->Items(0), 1063);
  EXPECT_FALSE(list->ContainsSocket(1000));
  list->Remove(4242);  // absent: ignored
  // The clone holds its own copy of the entries, which is why clearing the original below leaves
  // the clone at 63.
  auto clone = list->Clone();
  EXPECT_EQ(clone->Count(), 63);
  EXPECT_TRUE(clone->ContainsSocket(1063));
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(clone->Count(), 63);
}

TEST_F(StackTest, SocketListWaitsForReadability) {
  test::SocketPair pair = test::ConnectedPair();
  auto list = TIdSocketList::CreateSocketList();
  list->Add(pair.Client.Get());
  // Nothing is pending, so a 20 ms select returns false. With a wait of 0, the list form also
  // leaves ready unset.
  EXPECT_FALSE(list->SelectRead(20));
  std::unique_ptr<TIdSocketList> ready;
  EXPECT_FALSE(list->SelectReadList(ready, 0));
  EXPECT_EQ(ready, nullptr);

  ASSERT_TRUE(test::SendAll(pair.Server.Get(), "x"));
  // 5000 ms is only a ceiling: the byte is already sent, so the select returns as soon as it sees
  // it.
  EXPECT_TRUE(list->SelectRead(5000));
  EXPECT_TRUE(list->SelectReadList(ready, 5000));
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->Count(), 1);
  EXPECT_EQ(ready->Items(0), pair.Client.Get());

  // Select keeps only the ready handles in each list.
  auto read = TIdSocketList::CreateSocketList();
  read->Add(pair.Client.Get());
  read->Add(pair.Server.Get());
  auto write = TIdSocketList::CreateSocketList();
  write->Add(pair.Server.Get());
  // Select filters each list in place. The server end has nothing to read and drops out of read,
  // while it stays in write.
  EXPECT_TRUE(TIdSocketList::Select(read.get(), write.get(), nullptr, 5000));
  EXPECT_EQ(read->Count(), 1);
  EXPECT_EQ(read->Items(0), pair.Client.Get());
  EXPECT_EQ(write->Count(), 1);
}

}  // namespace
}  // namespace wb
