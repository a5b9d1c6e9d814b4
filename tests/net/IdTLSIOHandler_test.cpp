// The TLS handler against a scripted TLS server on loopback, with
// certificates made for the test.
#include "net/IdTLSIOHandler.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/IdExceptionCore.h"
#include "platform/Classes.h"
#include "platform/Component.h"
#include "support/TlsPeers.h"
#include "support/ZeroTimeLooks.h"

namespace wb {
namespace {

using test::ScriptedTlsServer;
using test::TestPki;
using test::TlsClose;
using test::TlsScript;

// A complete answer with a 6-byte body: status line, one header, blank line, body. A reader
// therefore takes four ReadLn calls per answer.
const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello\n";

// One PKI for the whole file: making keys is the slow part.
const TestPki& Pki() {
  // Built on first use. A function-local static is initialised once, even when several threads
  // reach it.
  static const TestPki pki;
  return pki;
}

String Text(const std::string& AText) {
  return FromUtf8(AText);
}

String UrlOf(const std::string& AHost, uint16_t APort) {
  return Text("https://" + AHost + ":" + std::to_string(APort) + "/");
}

// A handler that trusts the test authority, aimed at 127.0.0.1:APort and
// checking AUrlHost.
TComponentPtr<TIdTLSIOHandler> MakeHandler(uint16_t APort, const std::string& AUrlHost) {
  auto io = MakeComponent<TIdTLSIOHandler>(nullptr);
  io->SetCAFile(Text(Pki().CAPath()));
  io->SetHost(u"127.0.0.1");
  io->SetPort(APort);
  io->SetURIToCheck(UrlOf(AUrlHost, APort));
  io->SetPassThrough(false);
  // 5000 ms bounds every read, so a broken test fails instead of hanging.
  io->SetReadTimeout(5000);
  return io;
}

void Request(TIdTLSIOHandler& AIO) {
  AIO.Write(String(u"GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
}

// Cert names a certificate from the test PKI, UrlHost the host it is checked for, Result the
// expected X509 verify code, and Words the text the error must contain.
struct BadCertCase {
  const char* Cert;
  const char* UrlHost;
  long Result;
  const char* Words;
};

class TlsBadCertificate : public testing::TestWithParam<BadCertCase> {};

TEST_P(TlsBadCertificate, FailsWithItsReasonAndSendsNoRequest) {
  const BadCertCase& c = GetParam();
  ScriptedTlsServer server(Pki().CertPath(c.Cert), Pki().KeyPath(c.Cert), {kHello});
  auto io = MakeHandler(server.Port(), c.UrlHost);
  try {
    // The failure may come from Open or from the first write. Either way no request may reach the
    // server.
    io->Open();
    Request(*io);
    FAIL() << "the connection was accepted";
  } catch (const EIdOSSLCertificateError& e) {
    EXPECT_EQ(e.VerifyResult(), c.Result);
    const std::string message = e.what();
    EXPECT_NE(message.find(c.Words), std::string::npos) << message;
    // The message must name the host checked, not only the reason.
    EXPECT_NE(message.find(c.UrlHost), std::string::npos) << message;
  }
  EXPECT_FALSE(io->Opened());
  EXPECT_FALSE(io->Connected());
  EXPECT_EQ(server.Requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsBadCertificate,
    testing::Values(
        BadCertCase{"expired", "127.0.0.1", X509_V_ERR_CERT_HAS_EXPIRED, "has expired"},
        BadCertCase{"notyet", "localhost", X509_V_ERR_CERT_NOT_YET_VALID, "not yet valid"},
        BadCertCase{"wronghost", "localhost", X509_V_ERR_HOSTNAME_MISMATCH, "host name"},
        BadCertCase{"wronghost", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH, "IP address"},
        BadCertCase{"iponly", "localhost", X509_V_ERR_HOSTNAME_MISMATCH, "host name"},
        // A name is looked for in the subjectAltName entries only.
        BadCertCase{"cnonly", "example.test", X509_V_ERR_HOSTNAME_MISMATCH, "host name"},
        BadCertCase{"selfsigned", "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                    "self-signed"},
        BadCertCase{"unknownca", "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                    "unknown authority"}));

TEST(TlsHandler, GoodPeersKeepOneConnectionAndReportWhatTheyAre) {
  // A name with its final dot, in any case, is the same name.
  for (const char* host : {"localhost", "LocalHost.", "127.0.0.1"}) {
    for (const char* cert : {"good", "iponly"}) {
      // The IP-only certificate is tried only with the IP host, since it fails for names in the
      // bad-certificate cases.
      if (std::string(cert) == "iponly" && std::string(host) != "127.0.0.1") continue;
      SCOPED_TRACE(std::string(cert) + " for " + host);
      ScriptedTlsServer server(Pki().CertPath(cert), Pki().KeyPath(cert),
                               {kHello, TlsClose::KeepOpen});
      auto io = MakeHandler(server.Port(), host);
      io->Open();
      for (int i = 0; i < 3; ++i) {
        Request(*io);
        EXPECT_EQ(io->ReadLn(), u"HTTP/1.1 200 OK");
        // The header and the blank line are read and dropped.
        io->ReadLn();
        io->ReadLn();
        EXPECT_EQ(io->ReadLn(), u"hello");
      }
      EXPECT_TRUE(io->Connected());
      const TIdTLSConnectionInfo& info = io->ConnectionInfo();
      EXPECT_EQ(info.ALPN, u"");  // the scripted server does not answer ALPN
      EXPECT_EQ(info.Verification, u"ok");
      EXPECT_EQ(info.Version.substr(0, 5), u"TLSv1");
      EXPECT_NE(info.Issuer.find(u"Wirebench Test CA"), String::npos);
      EXPECT_FALSE(info.NotAfter.empty());
      io->Close();
      EXPECT_EQ(server.Connections(), 1);
      EXPECT_EQ(server.Requests(), 3);
    }
  }
}

TEST(TlsHandler, ResumesTheSessionOnTheNextConnectionToTheSameOrigin) {
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello});
  auto io = MakeHandler(server.Port(), "localhost");
  // The same handler opens twice. The first handshake is full, and the second resumes the session
  // kept from it.
  for (int pass = 0; pass < 2; ++pass) {
    io->Open();
    Request(*io);
    EXPECT_EQ(io->ReadLn(), u"HTTP/1.1 200 OK");
    EXPECT_EQ(io->ConnectionInfo().SessionReused, pass == 1);
    io->Close();
  }
  // New settings make a new context: its sessions start afresh.
  io->SetMinVersion(tlsv1_3);
  io->Open();
  Request(*io);
  io->ReadLn();
  EXPECT_FALSE(io->ConnectionInfo().SessionReused);
  EXPECT_EQ(io->ConnectionInfo().Version, u"TLSv1.3");
}

TEST(TlsHandler, AnUntilCloseBodyNeedsCloseNotify) {
  // HTTP/1.0 with no length, so the body ends only when the connection closes. The 70000 bytes
  // span several TLS records.
  const std::string response = "HTTP/1.0 200 OK\r\n\r\n" + std::string(70000, 'b');
  for (TlsClose close : {TlsClose::CloseNotify, TlsClose::Abrupt}) {
    ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {response, close});
    auto io = MakeHandler(server.Port(), "localhost");
    io->Open();
    Request(*io);
    EXPECT_EQ(io->ReadLn(), u"HTTP/1.0 200 OK");
    io->ReadLn();
    TMemoryStream body;
    if (close == TlsClose::CloseNotify) {
      // A length of -1 reads until the close. With close_notify all 70000 bytes arrive. An abrupt
      // close raises a truncation error and may leave part of the body stored.
      io->ReadStream(body, -1, true);
      EXPECT_EQ(body.Size(), 70000);
    } else {
      EXPECT_THROW(io->ReadStream(body, -1, true), EIdOSSLTruncatedError);
      EXPECT_LE(body.Size(), 70000);
    }
  }
}

TEST(TlsHandler, AClosedConnectionInTheMiddleOfABodyIsAnError) {
  // Content-Length promises 9000 bytes, but only the 9 bytes of "only this" arrive before the
  // close.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\nonly this";
  for (TlsClose close : {TlsClose::CloseNotify, TlsClose::Abrupt}) {
    ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {response, close});
    auto io = MakeHandler(server.Port(), "localhost");
    io->Open();
    Request(*io);
    for (int i = 0; i < 3; ++i) io->ReadLn();
    TMemoryStream body;
    if (close == TlsClose::Abrupt) {
      // A close without close_notify is a truncation. A clean close still ends the body early and
      // raises the graceful-close error. Either way the 9 bytes are kept.
      EXPECT_THROW(io->ReadStream(body, 9000, false), EIdOSSLTruncatedError);
    } else {
      EXPECT_THROW(io->ReadStream(body, 9000, false), EIdConnClosedGracefully);
    }
    EXPECT_EQ(body.Size(), 9);
  }
}

TEST(TlsHandler, AnIdleConnectionClosedWithoutCloseNotifyIsJustClosed) {
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"),
                           {kHello, TlsClose::Abrupt});
  auto io = MakeHandler(server.Port(), "localhost");
  io->Open();
  Request(*io);
  // Four ReadLn calls consume the whole answer, leaving nothing buffered.
  for (int i = 0; i < 4; ++i) io->ReadLn();
  // The peer has gone; the check that sees it raises nothing.
  for (int i = 0; i < 50 && io->Connected(); ++i) io->CheckForDataOnSource(20);
  EXPECT_FALSE(io->Connected());
}

// A read that empties TLS and the socket answers the zero-time looks right
// after it, but a close that came with the last data (a close_notify, or
// the socket's close without one) must still be seen by the next look.
TEST(TlsHandler, ACloseThatCameWithTheLastDataIsSeenRightAfterTheRead) {
  for (TlsClose close : {TlsClose::CloseNotify, TlsClose::Abrupt}) {
    ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello, close});
    auto io = MakeHandler(server.Port(), "localhost");
    io->Open();
    Request(*io);
    // The wait lets the answer and the close arrive together. The last ReadLn then takes in both,
    // and Connected must report the close without a further wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 4; ++i) io->ReadLn();
    EXPECT_FALSE(io->Connected()) << (close == TlsClose::Abrupt ? "abrupt" : "close_notify");
  }
}

// A stray record a moment after an answer, and a close right after one,
// are seen by the next look without waiting, however soon it comes after
// the quiet look that followed the read.
TEST(TlsHandler, EveryZeroTimeLookAsksTheSocketItself) {
  // After each answer the server sends one stray byte, 400 µs later, and keeps the connection
  // open.
  TlsScript stray{kHello, TlsClose::KeepOpen};
  stray.Stray = "X";
  stray.StrayDelayUs = 400;  // so that the read of the answer most often ends first
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), stray);
  auto io = MakeHandler(server.Port(), "localhost");
  io->Open();
  for (const test::ZeroTimeLook& look : test::ZeroTimeLooks()) {
    SCOPED_TRACE(look.Name);
    Request(*io);
    for (int i = 0; i < 4; ++i) io->ReadLn();
    // If the buffer is empty and the look misses the byte, the byte is confirmed at the socket
    // first. Then the same zero-time look must find it.
    if (io->InputBufferIsEmpty() && !look.Found(*io)) {
      ASSERT_TRUE(test::SocketHasInput(*io));
      EXPECT_TRUE(look.Found(*io));
    }
    // The stray byte is consumed so the next round starts with nothing pending.
    EXPECT_EQ(io->ReadByte(), 'X');
  }
  for (TlsClose close : {TlsClose::CloseNotify, TlsClose::Abrupt}) {
    SCOPED_TRACE(close == TlsClose::Abrupt ? "abrupt" : "close_notify");
    ScriptedTlsServer closing(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello, close});
    auto other = MakeHandler(closing.Port(), "localhost");
    other->Open();
    Request(*other);
    for (int i = 0; i < 4; ++i) other->ReadLn();
    if (other->Connected()) {  // most often, the close has not come yet
      ASSERT_TRUE(test::SocketHasInput(*other));
    }
    // Whether the close came before the last read or only after it, Connected must now see it.
    EXPECT_FALSE(other->Connected());
  }
}

TEST(TlsHandler, VerificationOffAcceptsAnyCertificateAndSaysSo) {
  ScriptedTlsServer server(Pki().CertPath("selfsigned"), Pki().KeyPath("selfsigned"), {kHello});
  auto io = MakeHandler(server.Port(), "other.example");
  // With verification off, the wrong host and the self-signed certificate both pass, and
  // ConnectionInfo records why nothing was checked.
  io->SetVerifyPeer(false);
  io->Open();
  Request(*io);
  EXPECT_EQ(io->ReadLn(), u"HTTP/1.1 200 OK");
  EXPECT_NE(io->ConnectionInfo().Verification.find(u"not checked (the certificate is self-signed"),
            String::npos);
}

TEST(TlsHandler, HandshakeWaitsHaveTheirTimeOuts) {
  test::LoopbackListener silent;  // accepts in its backlog, never speaks
  {
    auto io = MakeHandler(silent.Port(), "localhost");
    // The TCP connect succeeds into the listener's backlog, so the wait that runs out is the
    // handshake's read, which raises a read timeout.
    io->SetReadTimeout(200);
    EXPECT_THROW(io->Open(), EIdReadTimeout);
    EXPECT_FALSE(io->Opened());
  }
  {
    auto io = MakeHandler(silent.Port(), "localhost");
    io->SetConnectTimeout(200);
    // With the read timeout at 0, the 200 ms connect timeout ends the silent handshake and raises
    // its own error.
    io->SetReadTimeout(0);
    EXPECT_THROW(io->Open(), EIdConnectTimeout);
  }
  // TLS started on an open connection (a tunnel's) with no time-out of its
  // own still ends at the call's deadline, with the deadline's message.
  auto io = MakeHandler(silent.Port(), "localhost");
  io->SetPassThrough(true);
  io->Open();
  io->SetReadTimeout(3000);
  // The 200 ms deadline falls well before the 3000 ms read timeout. It ends the handshake that
  // turning PassThrough off starts, and its text becomes the error's message.
  io->SetDeadline(TIdIOHandler::TClock::now() + std::chrono::milliseconds(200), u"call limit");
  const auto start = std::chrono::steady_clock::now();
  try {
    io->SetPassThrough(false);
    FAIL() << "the handshake succeeded";
  } catch (const EIdReadTimeout& e) {
    EXPECT_STREQ(e.what(), "call limit");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // A failed handshake leaves the handler closed.
  EXPECT_FALSE(io->Opened());
}

TEST(TlsHandler, ReadTimeOutHoldsOverTls) {
  // The server sends an empty answer and stays open. ReadLn waits out the 200 ms, and nothing is
  // readable afterwards.
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {"", TlsClose::KeepOpen});
  auto io = MakeHandler(server.Port(), "localhost");
  io->SetReadTimeout(200);
  io->Open();
  Request(*io);
  EXPECT_THROW(io->ReadLn(), EIdReadTimeout);
  EXPECT_FALSE(io->Readable(0));
}

TEST(TlsHandler, APeerThatIsNotTlsFailsTheHandshake) {
  test::LoopbackListener plain;
  std::thread peer([&] {
    test::UniqueFd fd = plain.Accept();
    // The plain peer waits for the handshake's first byte, then answers in HTTP, which fails the
    // client's handshake.
    test::ReceiveUpTo(fd.Get(), 1, 2000);
    test::SendAll(fd.Get(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  auto io = MakeHandler(plain.Port(), "localhost");
  try {
    io->Open();
    FAIL() << "the handshake succeeded";
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("TLS handshake with localhost failed: "),
              std::string::npos)
        << e.what();
  }
  peer.join();
}

TEST(TlsHandler, SettingsThatCannotBeLoadedFailBeforeConnecting) {
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello});
  {
    auto io = MakeHandler(server.Port(), "localhost");
    // A missing CA file makes Open fail before any handshake.
    io->SetCAFile(Text(Pki().Dir() + "/missing.pem"));
    EXPECT_THROW(io->Open(), EIdOSSLLoadingRootCertError);
  }
  int asked = 0;
  for (const char* password : {"wrong", TestPki::ClientKeyPassword()}) {
    auto io = MakeHandler(server.Port(), "localhost");
    io->SetCertFile(Text(Pki().CertPath("client")));
    io->SetKeyFile(Text(Pki().KeyPath("client")));
    // The callback runs once for each Open that loads the key. The wrong password fails loading
    // the key and the right one lets the request through, hence two asks but one request.
    io->SetOnGetPassword([&, password](TComponent*, String& VPassword) {
      ++asked;
      VPassword = Text(password);
    });
    if (std::string(password) == "wrong") {
      EXPECT_THROW(io->Open(), EIdOSSLLoadingKeyError);
    } else {
      io->Open();
      Request(*io);
      EXPECT_EQ(io->ReadLn(), u"HTTP/1.1 200 OK");
    }
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(server.Requests(), 1);
}

TEST(TlsHandler, PassThroughSendsClearTextUntilSwitchedOff) {
  // What a proxy tunnel does: clear text first, then TLS on the same socket.
  test::LoopbackListener tunnel;
  ScriptedTlsServer server(Pki().CertPath("good"), Pki().KeyPath("good"), {kHello});
  std::thread relay([&] {
    test::UniqueFd client = tunnel.Accept();
    // The relay reads the 9-byte CONNECT line, answers OK only to that exact text, then relays
    // bytes both ways to the TLS server.
    const std::string hello = test::ReceiveUpTo(client.Get(), 9, 2000);
    test::SendAll(client.Get(), hello == "CONNECT\r\n" ? "OK\r\n" : "NO\r\n");
    test::UniqueFd upstream = test::ConnectTo(server.Port());
    test::RelayBothWays(client.Get(), upstream.Get());
  });
  auto io = MakeHandler(tunnel.Port(), "localhost");
  io->SetPassThrough(true);
  io->Open();
  EXPECT_FALSE(io->TLSActive());
  io->Write(String(u"CONNECT\r\n"));
  EXPECT_EQ(io->ReadLn(), u"OK");
  // Turning PassThrough off starts TLS on the same socket, after the clear-text exchange.
  io->SetPassThrough(false);
  EXPECT_TRUE(io->TLSActive());
  Request(*io);
  EXPECT_EQ(io->ReadLn(), u"HTTP/1.1 200 OK");
  io->Close();
  relay.join();
}

}  // namespace
}  // namespace wb
