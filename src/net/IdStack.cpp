// The stack's usage counting, address text, error texts and the parts of
// the socket list that do not depend on the socket library.
#include "net/IdStack.h"

#include <cstring>

#include "core/IdException.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdStackWindows.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"
#include "platform/ClassesStrings.h"

namespace wb {

// Owned by the usage count: created by the first IncUsage and destroyed when DecUsage brings the
// count back to zero.
std::unique_ptr<TIdStack> StackInstance;
int StackUsageCount = 0;
std::mutex StackLock;
// The default makers build the Windows stack and socket list; IncUsage calls StackClass, and
// CreateSocketList calls SocketListClass.
TIdStackClass StackClass = &NewStackWindows;
TIdSocketListClass SocketListClass = &NewSocketListWindows;
bool SocketLibraryStarted = false;

namespace {

// WinSock stays started while the program runs: unloaded only at shutdown.
struct SocketLibraryShutdown {
  SocketLibraryShutdown() = default;
  SocketLibraryShutdown(const SocketLibraryShutdown&) = delete;
  SocketLibraryShutdown& operator=(const SocketLibraryShutdown&) = delete;
  // Runs at static destruction; it unloads the IPv6 name functions before the socket library, and
  // does nothing if the library was never marked started.
  ~SocketLibraryShutdown() {
    if (!SocketLibraryStarted) return;
    UnloadIPv6NameFunctions();
    UnloadSocketLibrary();
  }
};
SocketLibraryShutdown socketLibraryShutdown;

struct ErrorText {
  int Number;
  const Char* Text;
};

// Searched in order by TranslateSocketErrorMsg; a number missing here yields an empty meaning, not
// an error.
constexpr ErrorText kErrorTexts[] = {
    {10004, u"Interrupted system call."},
    {10009, u"Bad file number."},
    {10013, u"Access denied."},
    {10014, u"Buffer fault."},
    {10022, u"Invalid argument."},
    {10024, u"Too many open files."},
    {10035, u"Operation would block."},
    {10036, u"Operation now in progress."},
    {10037, u"Operation already in progress."},
    {10038, u"Socket operation on non-socket."},
    {10039, u"Destination address required."},
    {10040, u"Message too long."},
    {10041, u"Protocol wrong type for socket."},
    {10042, u"Bad protocol option."},
    {10043, u"Protocol not supported."},
    {10044, u"Socket type not supported."},
    {10045, u"Operation not supported on socket."},
    {10046, u"Protocol family not supported."},
    {10047, u"Address family not supported by protocol family."},
    {10048, u"Address already in use."},
    {10049, u"Cannot assign requested address."},
    {10050, u"Network is down."},
    {10051, u"Network is unreachable."},
    {10052, u"Net dropped connection or reset."},
    {10053, u"Software caused connection abort."},
    {10054, u"Connection reset by peer."},
    {10055, u"No buffer space available."},
    {10056, u"Socket is already connected."},
    {10057, u"Socket is not connected."},
    {10058, u"Cannot send or receive after socket is closed."},
    {10059, u"Too many references, cannot splice."},
    {10060, u"Connection timed out."},
    {10061, u"Connection refused."},
    {10062, u"Too many levels of symbolic links."},
    {10063, u"File name too long."},
    {10064, u"Host is down."},
    {10065, u"No route to host."},
    {10066, u"Directory not empty"},
    {11001, u"Host not found."},
};

// Gives one IPv6 group in uppercase hex without leading zeros but with at least one digit: 0x0DB8
// gives DB8, and 0 gives 0.
String HexGroup(uint16_t AValue) {
  constexpr Char digits[] = u"0123456789ABCDEF";
  String text;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (AValue >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      text += digits[digit];
      started = true;
    }
  }
  return text;
}

String DecimalText(unsigned AValue) {
  return FormatInvariant(u"%u", {AValue});
}

}  // namespace

int IPFamilyOf(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4:
      return Id_AF_INET;
    case Id_IPv6:
      return Id_AF_INET6;
  }
  // Reached for any value other than the two versions handled.
  throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
}

// --- life

TIdStack::TIdStack() = default;
TIdStack::~TIdStack() = default;

void TIdStack::IncUsage() {
  std::lock_guard lock(StackLock);
  // Only the first use creates the stack; a leftover instance with a zero count, or an unset
  // maker, raises instead.
  if (StackUsageCount == 0) {
    if (StackInstance) throw EIdException(RSStackAlreadyCreated);
    if (StackClass == nullptr) throw EIdException(RSStackClassUndefined);
    StackInstance = StackClass();
  }
  // Counted only after creation succeeded, so a throw above leaves the count at zero.
  ++StackUsageCount;
}

void TIdStack::DecUsage() {
  std::lock_guard lock(StackLock);
  // A surplus release at zero is ignored rather than driving the count negative.
  if (StackUsageCount == 0) return;
  if (--StackUsageCount == 0) StackInstance.reset();
}

// --- resolution and address text

String TIdStack::ResolveHost(const String& AHost, TIdIPVersion AIPVersion) {
  // IPv6 text that canonicalises is returned without a lookup; anything else goes to the resolver.
  switch (AIPVersion) {
    case Id_IPv6: {
      String canonical = CanonicalIPv6Text(AHost);
      if (!canonical.empty()) return canonical;
      return LookupHostAddress(AHost, Id_IPv6);
    }
    case Id_IPv4:
      // For IPv4, LOCALHOST in any case maps to the loopback address and a dotted quad is returned
      // as given, so only names reach LookupHostAddress.
      if (SameTextNoCase(AHost, u"LOCALHOST")) return u"127.0.0.1";
      if (IsIP(AHost)) return AHost;
      return LookupHostAddress(AHost, Id_IPv4);
  }
  throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
}

bool TIdStack::IsIP(const String& AIP) {
  String rest = AIP;
  for (int part = 0; part < 4; ++part) {
    const int value = TrimmedToIntDef(TakeToken(rest, u"."), -1);
    if (value < 0 || value > 255) return false;
  }
  return rest.empty();
}

TStrings& TIdStack::LocalAddresses() {
  // Created on first use and refilled on each call, so a reference returned earlier sees the new
  // contents.
  if (!FLocalAddresses) FLocalAddresses = std::make_unique<TStringList>();
  FLocalAddresses->Clear();
  AddLocalAddressesToList(*FLocalAddresses);
  return *FLocalAddresses;
}

String TIdStack::LocalAddress() {
  TStrings& list = LocalAddresses();
  return list.Count() > 0 ? list.Get(0) : String();
}

String TIdStack::TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion) {
  const auto* bytes = static_cast<const uint8_t*>(AInAddr);
  String text;
  switch (AIPVersion) {
    case Id_IPv4:
      // IPv4 prints the four bytes as decimals, so 192, 168, 0, 1 gives 192.168.0.1.
      for (int i = 0; i < 4; ++i) {
        if (i > 0) text += u'.';
        text += DecimalText(bytes[i]);
      }
      return text;
    case Id_IPv6:
      // IPv6 prints eight colon-separated groups without shortening runs of zeros; memcpy reads
      // each word without assuming alignment.
      for (int i = 0; i < 8; ++i) {
        uint16_t word;
        std::memcpy(&word, bytes + 2 * i, sizeof word);
        if (i > 0) text += u':';
        text += HexGroup(NetworkToHost(word));
      }
      return text;
  }
  throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
}

void TIdStack::TranslateStringToTInAddr(const String& AIP, void* AInAddr, TIdIPVersion AIPVersion) {
  auto* bytes = static_cast<uint8_t*>(AInAddr);
  switch (AIPVersion) {
    case Id_IPv4: {
      String rest = AIP;
      uint8_t parts[4];
      // Parts are gathered locally, so a bad part raises before the destination is written.
      for (auto& part : parts) {
        const String token = TakeToken(rest, u".");
        const int value = TrimmedToInt(token);
        // Cutting 300 down to a byte would address some other machine.
        if (value < 0 || value > 255) {
          throw EConvertError(FormatInvariant(RSInvalidIPv4Part, {token}));
        }
        part = static_cast<uint8_t>(value);
      }
      std::memcpy(bytes, parts, sizeof parts);
      return;
    }
    case Id_IPv6: {
      TIdIPv6Address words;
      // Words come back in host order and are stored in network order, two bytes each.
      IPv6TextToWords(AIP, words);
      for (int i = 0; i < 8; ++i) {
        const uint16_t word = HostToNetwork(words[i]);
        std::memcpy(bytes + 2 * i, &word, sizeof word);
      }
      return;
    }
  }
  throw EIdIPVersionUnsupported(RSIPVersionUnsupported);
}

// --- byte order and checksums

TIdIPv6Address TIdStack::HostToNetwork(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  for (size_t i = 0; i < result.size(); ++i) result[i] = HostToNetwork(AValue[i]);
  return result;
}

TIdIPv6Address TIdStack::NetworkToHost(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  for (size_t i = 0; i < result.size(); ++i) result[i] = NetworkToHost(AValue[i]);
  return result;
}

uint16_t TIdStack::CalcCheckSum(const TIdBytes& AData) {
  uint32_t sum = 0;
  size_t i = 0;
  // Bytes pair up big-endian, and an odd last byte is padded with a zero low byte. Example: 00 01
  // F2 03 sums to F204, whose complement gives 0DFB.
  for (; i + 1 < AData.size(); i += 2) sum += (uint32_t{AData[i]} << 8) | AData[i + 1];
  if (i < AData.size()) sum += uint32_t{AData[i]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// --- errors

String TIdStack::TranslateSocketErrorMsg(int AErr) {
  const Char* meaning = u"";
  for (const auto& entry : kErrorTexts) {
    if (entry.Number == AErr) {
      meaning = entry.Text;
      break;
    }
  }
  // The text is RSSocketError filled with the number and the meaning found, which may be empty.
  return FormatInvariant(RSSocketError, {AErr, meaning});
}

void TIdStack::RaiseSocketErrorNumber(int AErr) {
  // Static, so socket lists can raise without a stack; it uses the table directly, not an
  // overridden translation.
  if (AErr == WSAENOTSOCK) throw EIdNotASocket(AErr, TranslateSocketErrorMsg(AErr));
  throw EIdSocketError(AErr, TranslateSocketErrorMsg(AErr));
}

String TIdStack::WSTranslateSocketErrorMsg(int AErr) {
  // Default translation; a concrete stack may override it to supply its own texts.
  return TranslateSocketErrorMsg(AErr);
}

void TIdStack::RaiseSocketError(int AErr) {
  // Goes through the virtual translator, so an override's text reaches the exception.
  const String message = WSTranslateSocketErrorMsg(AErr);
  if (AErr == WSAENOTSOCK) throw EIdNotASocket(AErr, message);
  throw EIdSocketError(AErr, message);
}

void TIdStack::RaiseLastSocketError() {
  // The error is read once, so both raises report the same number.
  const int err = WSGetLastError();
  RaiseSocketError(err);
  RaiseSocketErrorNumber(err);  // for an override that returned
}

int TIdStack::CheckForSocketError(int AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

int TIdStack::CheckForSocketError(int AResult, std::initializer_list<int> AIgnore) {
  // Example: a -1 result with error 10035 in AIgnore returns 10035, not -1, so callers compare the
  // result against the ignored numbers.
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int err = WSGetLastError();
  for (int ignored : AIgnore) {
    if (ignored == err) return err;
  }
  RaiseSocketError(err);
  RaiseSocketErrorNumber(err);  // for an override that returned
}

// --- socket lists

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() {
  // Uses whatever maker SocketListClass holds at the time of the call.
  return SocketListClass();
}

bool TIdSocketList::Select(TIdSocketList* AReadList, TIdSocketList* AWriteList,
                           TIdSocketList* AExceptList, int ATimeout) {
  // A temporary list of the current class performs the wait on the given lists and is destroyed
  // afterwards.
  return CreateSocketList()->DoSelect(AReadList, AWriteList, AExceptList, ATimeout);
}

}  // namespace wb
