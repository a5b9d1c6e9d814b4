// The SOCKS5 client: the exact bytes of its handshake, every reply code and
// malformed answer against a scripted proxy, and a proxy that closes or
// stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/IdExceptionCore.h"
#include "net/IdIOHandlerSocketProxy.h"
#include "net/IdIOHandlerStack.h"
#include "platform/Classes.h"
#include "support/Loopback.h"
#include "support/Peers.h"

namespace wb {
namespace {

using test::LoopbackListener;
using test::ReceiveUpTo;
using test::SendAll;
using test::UniqueFd;

// A proxy that serves one connection by a script: for each step it reads a
// number of bytes and then sends its answer. After the last step it echoes
// "ping" as "pong", closes, or waits for the client to go.
class ScriptedSocksProxy {
 public:
  // One script step: wait for exactly Read bytes from the client, then send Answer, which may be
  // empty.
  struct Step {
    size_t Read;
    std::string Answer;
  };
  enum class End { Echo, Close, Wait };
  // The thread starts in the initializer. FThread is declared last, so the listener, lock and
  // buffer already exist when Serve runs.
  ScriptedSocksProxy(std::vector<Step> ASteps, End AEnd)
      : FThread([this, ASteps, AEnd] { Serve(ASteps, AEnd); }) {}
  // The join waits for Serve to finish, so the proxy must reach the end of its script or the
  // client must disconnect.
  ~ScriptedSocksProxy() { FThread.join(); }

  uint16_t Port() const { return FListener.Port(); }
  // Returns every byte the proxy has read so far, under the lock, because Serve writes FReceived
  // on its own thread.
  std::string Received() {
    std::lock_guard lock(FLock);
    return FReceived;
  }

 private:
  void Note(const std::string& AReceived) {
    std::lock_guard lock(FLock);
    FReceived += AReceived;
  }

  // Accepts one connection and plays the script. If the client sends fewer bytes than a step
  // expects, it stops at once.
  void Serve(const std::vector<Step>& ASteps, End AEnd) {
    UniqueFd fd = FListener.Accept();
    if (!fd.Valid()) return;
    for (const Step& step : ASteps) {
      const std::string got = ReceiveUpTo(fd.Get(), step.Read);
      Note(got);
      if (got.size() < step.Read) return;
      SendAll(fd.Get(), step.Answer);
    }
    // Close returns here, so the connection is dropped right after the last answer.
    if (AEnd == End::Close) return;
    if (AEnd == End::Echo) {
      const std::string ping = ReceiveUpTo(fd.Get(), 4);
      Note(ping);
      if (ping == "ping") SendAll(fd.Get(), "pong");
    }
    // Echo and Wait both end here, reading until the client closes or about 3000 ms pass.
    ReceiveUpTo(fd.Get(), 1, 3000);  // until the client closes
  }

  LoopbackListener FListener;
  std::mutex FLock;
  std::string FReceived;
  std::thread FThread;
};

// Builds a byte string from small integers, so the SOCKS messages can be written out byte by byte.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

// The SOCKS5 method choice: version 5 and method 0, no authentication.
const std::string kNoAuthChosen = Bytes({5, 0});
// Success, bound to 127.0.0.1:1080.
const std::string kGranted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 4, 56});

TComponentPtr<TIdIOHandlerStack> ViaProxy(const String& AHost, uint16_t APort, uint16_t AProxyPort,
                                          int AReadTimeout = 3000) {
  auto handler = MakeComponent<TIdIOHandlerStack>();
  handler->SetHost(AHost);
  handler->SetPort(APort);
  handler->SetReadTimeout(AReadTimeout);
  auto* socks = dynamic_cast<TIdSocksInfo*>(handler->TransparentProxy());
  socks->SetVersion(svSocks5);
  socks->SetHost(u"127.0.0.1");
  socks->SetPort(AProxyPort);
  return handler;
}

TIdSocksInfo& Socks(TIdIOHandlerStack& AHandler) {
  return *dynamic_cast<TIdSocksInfo*>(AHandler.TransparentProxy());
}

// Each case checks the exact bytes the proxy receives. First the greeting: version 5, method
// count, methods. Then the connect request: version 5, command 1, reserved 0, address type (3 for
// a length-prefixed name, 1 for IPv4, 4 for IPv6), address, and port. Last comes the "ping" sent
// through the tunnel.
TEST(Socks5, HandshakeBytesAndTheTunnelAfterIt) {
  struct Case {
    const char* Name;
    const char16_t* Host;
    bool ResolveOnProxy;
    bool Password;
    std::string Sent;  // what the proxy receives
  };
  const std::string port = Bytes({0x1F, 0x90});  // 8080
  // When the host is an IPv4 literal, it is sent as address type 1 even though ResolveOnProxy is
  // set.
  const Case cases[] = {
      {"name for the proxy", u"www.example", true, false,
       Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, 11}) + "www.example" + port},
      {"IPv4 address", u"10.1.2.3", true, false,
       Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 10, 1, 2, 3}) + port},
      {"IPv6 address", u"2001:db8::1", false, false,
       Bytes({5, 1, 0}) +
           Bytes({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + port},
      {"user name and password", u"10.1.2.3", false, true,
       Bytes({5, 2, 0, 2}) + Bytes({1, 3}) + "ann" + Bytes({2}) + "pw" +
           Bytes({5, 1, 0, 1, 10, 1, 2, 3}) + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<ScriptedSocksProxy::Step> steps;
    if (c.Password) {
      // 4 bytes of greeting offering methods 0 and 2; 8 bytes of credentials (1, 3, "ann", 2,
      // "pw"), answered with status 0; then a 10-byte IPv4 request.
      steps = {{4, Bytes({5, 2})}, {8, Bytes({1, 0})}, {10, kGranted}};
    } else {
      // Without a password the greeting is 3 bytes, and the rest of Sent is the connect request.
      steps = {{3, kNoAuthChosen}, {c.Sent.size() - 3, kGranted}};
    }
    ScriptedSocksProxy proxy(steps, ScriptedSocksProxy::End::Echo);
    auto handler = ViaProxy(c.Host, 8080, proxy.Port());
    Socks(*handler).SetResolveOnProxy(c.ResolveOnProxy);
    if (c.Password) {
      Socks(*handler).SetAuthentication(saUsernamePassword);
      Socks(*handler).SetUsername(u"ann");
      Socks(*handler).SetPassword(u"pw");
    }
    handler->Open();
    handler->Write(String(u"ping"));
    TIdBytes answer;
    handler->ReadBytes(answer, 4, false);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "pong");
    handler->Close();
    // The proxy must have received the handshake exactly as expected, with nothing extra before
    // the tunneled "ping".
    EXPECT_EQ(proxy.Received(), c.Sent + "ping");
  }
}

// Serves as a per-case function pointer to check the exact exception class at run time.
template <class T>
bool IsA(const std::exception& AError) {
  return dynamic_cast<const T*>(&AError) != nullptr;
}

TEST(Socks5, RefusalsAndMalformedAnswersRaiseTheirErrors) {
  struct Case {
    const char* Name;
    std::vector<ScriptedSocksProxy::Step> Steps;
    std::string Message;
    bool (*IsClass)(const std::exception&);
  };
  // A full 10-byte IPv4 reply whose second byte holds the reply code, with a zero address and
  // port.
  auto reply = [](int ACode) { return Bytes({5, ACode, 0, 1, 0, 0, 0, 0, 0, 0}); };
  const std::string refused = "SOCKS5 proxy refused the connection: ";
  const std::string bad = "SOCKS5 proxy sent an invalid reply";
  // Reply codes 1 to 8 each map to their own exception class and message. Other codes raise
  // EIdSocksUnknownError with the code in decimal: 0x42 shows as 66.
  const Case cases[] = {
      {"general failure",
       {{3, kNoAuthChosen}, {10, reply(1)}},
       refused + "general SOCKS server failure",
       &IsA<EIdSocksServerGeneralError>},
      {"ruleset",
       {{3, kNoAuthChosen}, {10, reply(2)}},
       refused + "connection not allowed by ruleset",
       &IsA<EIdSocksServerPermissionError>},
      {"network",
       {{3, kNoAuthChosen}, {10, reply(3)}},
       refused + "network unreachable",
       &IsA<EIdSocksServerNetUnreachableError>},
      {"host",
       {{3, kNoAuthChosen}, {10, reply(4)}},
       refused + "host unreachable",
       &IsA<EIdSocksServerHostUnreachableError>},
      {"refused",
       {{3, kNoAuthChosen}, {10, reply(5)}},
       refused + "connection refused",
       &IsA<EIdSocksServerConnectionRefusedError>},
      {"ttl",
       {{3, kNoAuthChosen}, {10, reply(6)}},
       refused + "TTL expired",
       &IsA<EIdSocksServerTTLExpiredError>},
      {"command",
       {{3, kNoAuthChosen}, {10, reply(7)}},
       refused + "command not supported",
       &IsA<EIdSocksServerCommandError>},
      {"address type",
       {{3, kNoAuthChosen}, {10, reply(8)}},
       refused + "address type not supported",
       &IsA<EIdSocksServerAddressError>},
      {"unknown code",
       {{3, kNoAuthChosen}, {10, reply(0x42)}},
       refused + "unknown reply code 66",
       &IsA<EIdSocksUnknownError>},
      {"no acceptable method",
       {{3, Bytes({5, 0xFF})}},
       "SOCKS5 proxy accepts none of the offered authentication methods",
       &IsA<EIdSocksAuthMethodError>},
      {"method not offered", {{3, Bytes({5, 2})}}, bad, &IsA<EIdSocksServerRespondError>},
      {"an HTTP server",
       {{3, "HTTP/1.1 400 Bad Request\r\n\r\n"}},
       bad,
       &IsA<EIdSocksServerRespondError>},
      {"bad address type",
       {{3, kNoAuthChosen}, {10, Bytes({5, 0, 0, 9, 0, 0})}},
       bad,
       &IsA<EIdSocksServerRespondError>},
      {"reserved byte set",
       {{3, kNoAuthChosen}, {10, Bytes({5, 0, 1, 1, 0, 0, 0, 0, 0, 0})}},
       bad,
       &IsA<EIdSocksServerRespondError>},
      {"closed after the greeting",
       {{3, ""}},
       "SOCKS5 proxy closed the connection during the handshake",
       &IsA<EIdSocksError>},
      {"closed in the reply",
       {{3, kNoAuthChosen}, {10, Bytes({5, 0, 0, 1, 127})}},
       "SOCKS5 proxy closed the connection during the handshake",
       &IsA<EIdSocksError>},
  };
  // Each case gets a fresh proxy, which closes once its script is done, so a short or missing
  // answer appears as a closed connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The proxy closes once its script is done.
    ScriptedSocksProxy proxy(c.Steps, ScriptedSocksProxy::End::Close);
    auto handler = ViaProxy(u"10.1.2.3", 80, proxy.Port());
    try {
      handler->Open();
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.what(), c.Message);
      EXPECT_TRUE(c.IsClass(e));
    }
    handler->Close();
  }
}

TEST(Socks5, AStalledProxyMeetsTheReadTimeout) {
  // The proxy reads the greeting, answers nothing and keeps the connection open, so only the 200
  // ms read timeout can end Open.
  ScriptedSocksProxy proxy({{3, ""}}, ScriptedSocksProxy::End::Wait);
  auto handler = ViaProxy(u"10.1.2.3", 80, proxy.Port(), 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(handler->Open(), EIdReadTimeout);
  handler->Close();
  // The timeout must end Open well before the proxy's own 3000 ms wait would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Socks5, CredentialsMustFitTheirLengthByte) {
  ScriptedSocksProxy proxy({{4, Bytes({5, 2})}}, ScriptedSocksProxy::End::Close);
  auto handler = ViaProxy(u"10.1.2.3", 80, proxy.Port());
  Socks(*handler).SetAuthentication(saUsernamePassword);
  // 256 characters cannot fit the single length byte of the user name field, so Open must raise
  // EIdSocksAuthError.
  Socks(*handler).SetUsername(String(256, u'a'));
  Socks(*handler).SetPassword(u"pw");
  EXPECT_THROW(handler->Open(), EIdSocksAuthError);
  handler->Close();
}

TEST(Socks5, RefusedCredentials) {
  // A nonzero status byte in the answer to the credentials means they were refused.
  ScriptedSocksProxy proxy({{4, Bytes({5, 2})}, {8, Bytes({1, 1})}},
                           ScriptedSocksProxy::End::Close);
  auto handler = ViaProxy(u"10.1.2.3", 80, proxy.Port());
  Socks(*handler).SetAuthentication(saUsernamePassword);
  Socks(*handler).SetUsername(u"ann");
  Socks(*handler).SetPassword(u"pw");
  try {
    handler->Open();
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocksAuthError& e) {
    EXPECT_STREQ(e.what(), "SOCKS5 proxy refused the user name or password");
  }
  handler->Close();
}

}  // namespace
}  // namespace wb
