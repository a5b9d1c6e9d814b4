/*
 * Runs the client side of a SOCKS5 handshake on a handler that is already connected to the proxy,
 * so the caller can use the connection as if it reached the destination directly. Connect checks
 * the version and hands off to Negotiate, which builds the destination bytes, sends the greeting,
 * sends credentials if the proxy asks for them, then sends CONNECT. Each proxy answer is read
 * through a TIdSocksRead callback wrapping the handler. Every malformed or refused answer raises
 * an EIdSocks* exception; the successful reply is parsed and then discarded.
 */
#include "net/IdIOHandlerSocketProxy.h"

#include <string>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "net/IdIOHandler.h"
#include "net/IdStack.h"
#include "net/Messages.h"
#include "platform/Component.h"

namespace wb {

// Copies only the base settings (proxy host, port and IP version); subclasses add their own fields
// after calling this.
void TIdCustomTransparentProxy::Assign(const TIdCustomTransparentProxy& ASource) {
  FHost = ASource.FHost;
  FPort = ASource.FPort;
  FIPVersion = ASource.FIPVersion;
}

// --- reading the proxy's answers ----------------------------------------------------

namespace {

constexpr uint8_t kSocks5 = 0x05;
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kConnect = 0x01;
constexpr uint8_t kIPv4 = 0x01;
constexpr uint8_t kHostName = 0x03;
constexpr uint8_t kIPv6 = 0x04;

// A short read raises a bad-reply error, so callers can index the returned bytes without checking
// their size.
TIdBytes ReadExactly(const TIdSocksRead& ARead, int ACount) {
  TIdBytes bytes = ARead(ACount);
  if (static_cast<int>(bytes.size()) != ACount) throw EIdSocksServerRespondError(RSSocksBadReply);
  return bytes;
}

void AppendText(TIdBytes& VOut, const std::string& AText) {
  AppendToBytes(VOut, TIdBytes(AText.begin(), AText.end()));
}

[[noreturn]] void RaiseRefusal(uint8_t ACode) {
  struct Reason {
    const Char* Text;
    void (*Raise)(const String&);
  };
  // RFC 1928, 6: the reply codes 1 to 8.
  static const Reason kReasons[] = {
      {u"general SOCKS server failure", &EIdSocksServerGeneralError::Toss},
      {u"connection not allowed by ruleset", &EIdSocksServerPermissionError::Toss},
      {u"network unreachable", &EIdSocksServerNetUnreachableError::Toss},
      {u"host unreachable", &EIdSocksServerHostUnreachableError::Toss},
      {u"connection refused", &EIdSocksServerConnectionRefusedError::Toss},
      {u"TTL expired", &EIdSocksServerTTLExpiredError::Toss},
      {u"command not supported", &EIdSocksServerCommandError::Toss},
      {u"address type not supported", &EIdSocksServerAddressError::Toss},
  };
  // Reply codes 1 to 8 index the table at ACode - 1, so code 5 raises
  // EIdSocksServerConnectionRefusedError with "connection refused"; any other code falls through
  // to the unknown-reply error carrying the number.
  if (ACode >= 1 && ACode <= 8) {
    const Reason& reason = kReasons[ACode - 1];
    reason.Raise(FormatInvariant(RSSocksRefused, {String(reason.Text)}));
  }
  const String unknown = FormatInvariant(RSSocksUnknownReply, {static_cast<int>(ACode)});
  EIdSocksUnknownError::Toss(FormatInvariant(RSSocksRefused, {unknown}));
}

}  // namespace

// The answer is two bytes: version, then the chosen method. A method the client did not offer
// counts as a bad reply: with AOffered {0x00}, a choice of 0x02 raises.
uint8_t ReadSocks5MethodChoice(const TIdSocksRead& ARead, const TIdBytes& AOffered) {
  const TIdBytes answer = ReadExactly(ARead, 2);
  if (answer[0] != kSocks5) throw EIdSocksServerRespondError(RSSocksBadReply);
  if (answer[1] == IdSocks5NoAcceptableMethod) {
    throw EIdSocksAuthMethodError(RSSocksNoAcceptableMethod);
  }
  for (uint8_t offered : AOffered) {
    if (offered == answer[1]) return answer[1];
  }
  throw EIdSocksServerRespondError(RSSocksBadReply);
}

// Status byte 0 means the credentials were accepted; any other value is an authentication error.
void ReadSocks5AuthReply(const TIdSocksRead& ARead) {
  const TIdBytes answer = ReadExactly(ARead, 2);
  if (answer[0] != kAuthVersion) throw EIdSocksServerRespondError(RSSocksBadReply);
  if (answer[1] != 0) throw EIdSocksAuthError(RSSocksAuthFailed);
}

// The four-byte head is version, reply code, a reserved byte that must be 0, and the address type
// that decides how much follows.
TIdSocks5Reply ReadSocks5Reply(const TIdSocksRead& ARead) {
  const TIdBytes head = ReadExactly(ARead, 4);
  if (head[0] != kSocks5) throw EIdSocksServerRespondError(RSSocksBadReply);
  if (head[1] != 0) RaiseRefusal(head[1]);
  if (head[2] != 0) throw EIdSocksServerRespondError(RSSocksBadReply);
  TIdSocks5Reply reply;
  reply.AddressType = head[3];
  int length = 0;
  int prefix = 0;
  switch (head[3]) {
    case kIPv4:
      length = 4;
      break;
    case kIPv6:
      length = 16;
      break;
    case kHostName:
      // A host name carries its own one-byte length (0 to 255); a length of 0 makes the address
      // empty without a further read.
      length = ReadExactly(ARead, 1)[0];
      prefix = 1;
      break;
    default:
      throw EIdSocksServerRespondError(RSSocksBadReply);
  }
  reply.BoundAddress = length > 0 ? ReadExactly(ARead, length) : TIdBytes();
  const TIdBytes port = ReadExactly(ARead, 2);
  // The port arrives high byte first: bytes 0x1F 0x90 give 8080.
  reply.BoundPort = static_cast<uint16_t>(port[0] << 8 | port[1]);
  // Counts every byte consumed: an IPv4 reply is 4 + 0 + 4 + 2 = 10 bytes, a host name of 11 bytes
  // gives 4 + 1 + 11 + 2 = 18.
  reply.Length = 4 + prefix + length + 2;
  return reply;
}

// --- the client -----------------------------------------------------------------

void TIdSocksInfo::Connect(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                           TIdIPVersion AIPVersion) {
  // svNoSocks, svSocks4 and svSocks4A all raise here, before anything is written.
  if (FVersion != svSocks5) throw EIdSocksError(RSSocksVersionUnsupported);
  // A proxy that closes mid-handshake surfaces as a SOCKS error rather than a graceful close.
  try {
    Negotiate(*AIOHandler, AHost, APort, AIPVersion);
  } catch (const EIdConnClosedGracefully&) {
    throw EIdSocksServerRespondError(RSSocksClosed);
  }
}

void TIdSocksInfo::Negotiate(TIdIOHandler& AIO, const String& AHost, uint16_t APort,
                             TIdIPVersion AIPVersion) {
  // The lambda holds AIO by reference, so it is valid only for the duration of this call.
  const TIdSocksRead read = [&](int ACount) {
    TIdBytes bytes;
    AIO.ReadBytes(bytes, ACount, false);
    return bytes;
  };
  // The destination is checked before anything is sent.
  const TIdBytes destination = Destination(AHost, APort, AIPVersion);
  // No authentication is always offered; user name and password are added only when configured,
  // giving the greeting 05 02 00 02.
  TIdBytes offered{IdSocks5NoAuthentication};
  if (FAuthentication == saUsernamePassword) offered.push_back(IdSocks5UsernamePassword);
  TIdBytes greeting{kSocks5, static_cast<uint8_t>(offered.size())};
  AppendToBytes(greeting, offered);
  AIO.Write(greeting);
  // Credentials are sent only if the proxy picked them; a proxy choosing no authentication skips
  // this step even when a user name is set.
  if (ReadSocks5MethodChoice(read, offered) == IdSocks5UsernamePassword) {
    SendCredentials(AIO, read);
  }
  TIdBytes request{kSocks5, kConnect, 0x00};
  AppendToBytes(request, destination);
  AIO.Write(request);
  // Only the reply's validity matters; the bound address it reports is not used.
  ReadSocks5Reply(read);
}

// RFC 1929: version 1, then the user name and the password, each with its
// length in one byte.
void TIdSocksInfo::SendCredentials(TIdIOHandler& AIO, const TIdSocksRead& ARead) {
  const std::string user = ToUtf8(FUsername);
  const std::string password = ToUtf8(FPassword);
  // Each field's length must fit its one-byte prefix, so each must be 1 to 255 UTF-8 bytes, and an
  // empty one is refused.
  if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255) {
    throw EIdSocksAuthError(RSSocksCredentialsLength);
  }
  // For user "ab" and password "xyz" the message is 01 02 'a' 'b' 03 'x' 'y' 'z'.
  TIdBytes message{kAuthVersion, static_cast<uint8_t>(user.size())};
  AppendText(message, user);
  AppendOneByte(message, static_cast<uint8_t>(password.size()));
  AppendText(message, password);
  AIO.Write(message);
  ReadSocks5AuthReply(ARead);
}

// The address type, the address and the port of the destination: its
// address when it is one or when the client resolves names, else its name.
TIdBytes TIdSocksInfo::Destination(const String& AHost, uint16_t APort,
                                   TIdIPVersion AIPVersion) const {
  TIdStack& stack = *StackInstance;
  String address = AHost;
  // A text address for either IPv4 or IPv6 counts as literal and is never resolved.
  const bool literal = !CanonicalIPv6Text(AHost).empty() || stack.IsIP(AHost);
  TIdBytes out;
  // With FResolveOnProxy (on by default) a name goes as address type 3 with its UTF-8 length in
  // front.
  if (!literal && FResolveOnProxy) {
    const std::string name = ToUtf8(AHost);
    if (name.size() > 255) throw EIdSocksError(RSSocksHostTooLong);
    out = {kHostName, static_cast<uint8_t>(name.size())};
    AppendText(out, name);
  } else {
    // A literal address is sent as written; a name is resolved here for AIPVersion.
    if (!literal) address = stack.ResolveHost(AHost, AIPVersion);
    if (!CanonicalIPv6Text(address).empty()) {
      TIdIPv6Address words{};
      IPv6TextToWords(address, words);
      out.push_back(kIPv6);
      // An IPv6 address is sent as 16 bytes, each 16-bit word high byte first.
      for (uint16_t word : words) {
        out.push_back(static_cast<uint8_t>(word >> 8));
        out.push_back(static_cast<uint8_t>(word));
      }
    } else {
      bool error = false;
      const uint32_t value = IPv4TextToUInt32(address, error);
      out = {kIPv4, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    }
  }
  // The port is sent high byte first: 1080 becomes 04 38.
  out.push_back(static_cast<uint8_t>(APort >> 8));
  out.push_back(static_cast<uint8_t>(APort));
  return out;
}

TIdCustomTransparentProxy* TIdSocksInfo::CreateSameClass() const {
  return CreateComponent<TIdSocksInfo>();
}

void TIdSocksInfo::Assign(const TIdCustomTransparentProxy& ASource) {
  TIdCustomTransparentProxy::Assign(ASource);
  // The SOCKS settings are copied only from another TIdSocksInfo; from other proxy classes only
  // host, port and IP version carry over.
  if (const auto* socks = dynamic_cast<const TIdSocksInfo*>(&ASource)) {
    FVersion = socks->FVersion;
    FAuthentication = socks->FAuthentication;
    FUsername = socks->FUsername;
    FPassword = socks->FPassword;
    FResolveOnProxy = socks->FResolveOnProxy;
  }
}

}  // namespace wb
