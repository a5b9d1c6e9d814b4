// Name resolution of the WinSock binding: GetAddrInfoW / GetNameInfoW /
// FreeAddrInfoW over getaddrinfo / getnameinfo, with WinSock's flag and
// family numbers, UTF-16 names and WinSock error numbers as results.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "net/IdWinsock2.h"
#include "net/IdWinsock2Internal.h"

namespace wb {

using winsock2_detail::Fail;
using winsock2_detail::FailFromErrno;
using winsock2_detail::RequireLoaded;

namespace {

// Pairs one WinSock flag bit with the system's bit of the same meaning, and NativeFlags walks a
// table of these pairs.
struct FlagPair {
  int WinsockFlag;
  int NativeFlag;
};

// Only the bits listed here reach getaddrinfo; any other bit in a hint's ai_flags is dropped
// without an error.
constexpr FlagPair kAddrInfoFlags[] = {
    {Id_AI_PASSIVE, AI_PASSIVE},
    {Id_AI_CANONNAME, AI_CANONNAME},
    {Id_AI_NUMERICHOST, AI_NUMERICHOST},
    {Id_AI_NUMERICSERV, AI_NUMERICSERV},
    {Id_AI_ALL, AI_ALL},
    {Id_AI_ADDRCONFIG, AI_ADDRCONFIG},
    {Id_AI_V4MAPPED, AI_V4MAPPED},
};

constexpr FlagPair kNameInfoFlags[] = {
    {Id_NI_NOFQDN, NI_NOFQDN},     {Id_NI_NUMERICHOST, NI_NUMERICHOST},
    {Id_NI_NAMEREQD, NI_NAMEREQD}, {Id_NI_NUMERICSERV, NI_NUMERICSERV},
    {Id_NI_DGRAM, NI_DGRAM},
};

// ORs in the native bit of every row whose WinSock bit is set in AFlags, e.g. Id_AI_PASSIVE |
// Id_AI_CANONNAME gives AI_PASSIVE | AI_CANONNAME, and 0 gives 0.
template <size_t N>
int NativeFlags(int AFlags, const FlagPair (&ATable)[N]) {
  int flags = 0;
  for (const auto& pair : ATable) {
    if (AFlags & pair.WinsockFlag) flags |= pair.NativeFlag;
  }
  return flags;
}

// The whole answer of one lookup lives in one block; each entry knows its
// block, so FreeAddrInfoW can release everything from the first entry.
struct AddrInfoBlock;

struct AddrInfoNode {
  TAddrInfoW Info;  // first, so that a TAddrInfoW* is also the node's address
  // TranslateAnswer sets this on every node to the block that holds it, and FreeAddrInfoW deletes
  // through this pointer.
  AddrInfoBlock* Owner;
};

// Addresses gets one record per kept node and CanonNames one per node with a canonical name; the
// entries' ai_addr and ai_canonname point into these vectors, so none of them may grow after
// TranslateAnswer.
struct AddrInfoBlock {
  std::vector<AddrInfoNode> Nodes;
  std::vector<TIdSockAddr> Addresses;
  std::vector<String> CanonNames;
};

// Frees a getaddrinfo answer on every path.
struct NativeAnswer {
  addrinfo* Head = nullptr;
  ~NativeAnswer() {
    if (Head != nullptr) ::freeaddrinfo(Head);
  }
};

bool WinsockFamilyOf(int ANative, int& VFamily) {
  if (ANative == AF_INET) {
    VFamily = Id_AF_INET;
  } else if (ANative == AF_INET6) {
    VFamily = Id_AF_INET6;
  } else {
    return false;
  }
  return true;
}

// Counts the native entries first, so the reserves cover the most entries that can be kept, then
// copies each usable one. Entries of other families, entries without an address and entries
// refused by FromNativeAddress are skipped, so the result can hold fewer nodes than the native
// list, or none.
std::unique_ptr<AddrInfoBlock> TranslateAnswer(const addrinfo* AHead, int AFlags) {
  size_t count = 0;
  for (const addrinfo* p = AHead; p != nullptr; p = p->ai_next) ++count;
  auto block = std::make_unique<AddrInfoBlock>();
  // Reserved up front: the entries point into these vectors.
  block->Nodes.reserve(count);
  block->Addresses.reserve(count);
  block->CanonNames.reserve(count);
  for (const addrinfo* p = AHead; p != nullptr; p = p->ai_next) {
    int family;
    if (!WinsockFamilyOf(p->ai_family, family) || p->ai_addr == nullptr) continue;
    sockaddr_storage native{};
    std::memcpy(&native, p->ai_addr, std::min<size_t>(p->ai_addrlen, sizeof native));
    // The address slot is added before conversion so FromNativeAddress writes straight into it,
    // and it is removed again on failure so no unused record is left behind.
    TIdSockAddr& addr = block->Addresses.emplace_back();
    int addrLen = sizeof addr;
    if (!winsock2_detail::FromNativeAddress(native, p->ai_addrlen, &addr.Addr, &addrLen)) {
      block->Addresses.pop_back();
      continue;
    }
    AddrInfoNode& node = block->Nodes.emplace_back();
    node.Owner = block.get();
    // Zeroing leaves ai_next and ai_canonname null, so the last node ends the list and entries
    // without a canonical name carry null.
    node.Info = TAddrInfoW{};
    node.Info.ai_flags = AFlags;
    node.Info.ai_family = family;
    node.Info.ai_socktype = p->ai_socktype;
    node.Info.ai_protocol = p->ai_protocol;
    node.Info.ai_addrlen = static_cast<size_t>(addrLen);
    node.Info.ai_addr = &addr.Addr;
    if (p->ai_canonname != nullptr) {
      node.Info.ai_canonname = block->CanonNames.emplace_back(FromUtf8(p->ai_canonname)).data();
    }
  }
  // Links each kept node to the next; the test is written as i + 1 < size so an empty Nodes causes
  // no unsigned wrap.
  for (size_t i = 0; i + 1 < block->Nodes.size(); ++i) {
    block->Nodes[i].Info.ai_next = &block->Nodes[i + 1].Info;
  }
  return block;
}

// Copies text with its terminating zero into a UTF-16 buffer of ASize units.
bool CopyOut(const char* AText, Char* VBuffer, uint32_t ASize) {
  // Needs room for the text plus its terminator, e.g. a 4-unit name needs an ASize of at least 5;
  // on false the buffer is left unwritten.
  const String text = FromUtf8(AText);
  if (text.size() + 1 > ASize) return false;
  std::copy(text.begin(), text.end(), VBuffer);
  VBuffer[text.size()] = u'\0';
  return true;
}

// Records a nonzero code as the last error and returns the code itself rather than SOCKET_ERROR; 0
// passes through and leaves the last error alone.
int NameResult(int AErr) {
  if (AErr != 0) Fail(AErr);
  return AErr;
}

}  // namespace

int GetAddrInfoW(const Char* pNodeName, const Char* pServiceName, const TAddrInfoW* pHints,
                 TAddrInfoW** ppResult) {
  RequireLoaded(u"GetAddrInfoW");
  // With nowhere to store the answer nothing else is checked; otherwise *ppResult is cleared
  // first, so every later failure leaves it null.
  if (ppResult == nullptr) return NameResult(WSAEINVAL);
  *ppResult = nullptr;
  if (pNodeName == nullptr && pServiceName == nullptr) return NameResult(WSAHOST_NOT_FOUND);
  addrinfo hints{};
  int flags = 0;
  // Without hints, the all-zero addrinfo and flags 0 are used; a hint family other than
  // unspecified, IPv4 or IPv6 is refused with WSAEAFNOSUPPORT.
  if (pHints != nullptr) {
    flags = pHints->ai_flags;
    hints.ai_flags = NativeFlags(flags, kAddrInfoFlags);
    switch (pHints->ai_family) {
      case Id_AF_UNSPEC:
        hints.ai_family = AF_UNSPEC;
        break;
      case Id_AF_INET:
        hints.ai_family = AF_INET;
        break;
      case Id_AF_INET6:
        hints.ai_family = AF_INET6;
        break;
      default:
        return NameResult(WSAEAFNOSUPPORT);
    }
    hints.ai_socktype = pHints->ai_socktype;
    hints.ai_protocol = pHints->ai_protocol;
  }
  const std::string node = pNodeName != nullptr ? ToUtf8(pNodeName) : std::string();
  const std::string service = pServiceName != nullptr ? ToUtf8(pServiceName) : std::string();
  NativeAnswer answer;
  errno = 0;
  const int rc =
      ::getaddrinfo(pNodeName != nullptr ? node.c_str() : nullptr,
                    pServiceName != nullptr ? service.c_str() : nullptr, &hints, &answer.Head);
  if (rc != 0) return NameResult(WSAErrorFromNameError(rc));
  auto block = TranslateAnswer(answer.Head, flags);
  if (block->Nodes.empty()) return NameResult(WSANO_DATA);
  *ppResult = &block.release()->Nodes.front().Info;
  return 0;
}

void FreeAddrInfoW(TAddrInfoW* pAddrInfo) {
  RequireLoaded(u"FreeAddrInfoW");
  if (pAddrInfo == nullptr) return;
  // The cast works because Info is the node's first member. Every node's Owner names the same
  // block, so deleting it at the end of this scope frees all entries, addresses and names at once,
  // and a list must be freed only once.
  std::unique_ptr<AddrInfoBlock> owner(reinterpret_cast<AddrInfoNode*>(pAddrInfo)->Owner);
}

int GetNameInfoW(const TSockAddr* pSockaddr, int SockaddrLength, Char* pNodeBuffer,
                 uint32_t NodeBufferSize, Char* pServiceBuffer, uint32_t ServiceBufferSize,
                 int Flags) {
  RequireLoaded(u"GetNameInfoW");
  sockaddr_storage native;
  socklen_t nativeLen;
  if (!winsock2_detail::ToNativeAddress(pSockaddr, SockaddrLength, native, nativeLen)) {
    return WSAGetLastError();
  }
  const bool wantHost = pNodeBuffer != nullptr && NodeBufferSize > 0;
  const bool wantService = pServiceBuffer != nullptr && ServiceBufferSize > 0;
  if (!wantHost && !wantService) return NameResult(WSAHOST_NOT_FOUND);
  // These are fixed system buffers, and the answers are converted into the caller's buffers
  // afterwards, so a caller buffer that is too small gives WSAEFAULT instead of a cut name.
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  errno = 0;
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&native), nativeLen,
                               wantHost ? host : nullptr, wantHost ? sizeof host : 0,
                               wantService ? service : nullptr, wantService ? sizeof service : 0,
                               NativeFlags(Flags, kNameInfoFlags));
  if (rc != 0) return NameResult(WSAErrorFromNameError(rc));
  if (wantHost && !CopyOut(host, pNodeBuffer, NodeBufferSize)) return NameResult(WSAEFAULT);
  if (wantService && !CopyOut(service, pServiceBuffer, ServiceBufferSize)) {
    return NameResult(WSAEFAULT);
  }
  return 0;
}

int gethostname(char* name, int namelen) {
  RequireLoaded(u"gethostname");
  if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
  if (::gethostname(name, static_cast<size_t>(namelen)) != 0) {
    return errno == ENAMETOOLONG ? Fail(WSAEFAULT) : FailFromErrno();
  }
  // Forces a terminator inside the buffer, because a name that fills the buffer need not end in
  // zero.
  name[namelen - 1] = '\0';
  return 0;
}

}  // namespace wb
