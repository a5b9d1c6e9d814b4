// The life of the socket library, the per-thread last error, the error
// number translation and EIdWinsockStubError.
#include "net/IdWinsock2.h"

#include <locale.h>
#include <netdb.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdWinsock2Internal.h"
#include "net/Messages.h"

namespace wb {

namespace {

// Held across the check and the flag change in LoadSocketLibrary and UnloadSocketLibrary, so two
// threads cannot both run WSAStartup or both run WSACleanup.
std::mutex libraryLock;                  // loading and unloading
std::atomic<bool> libraryLoaded{false};  // the stand-in for the library handle
// Raised only after LoadIPv6NameFunctions has loaded the socket library, so a load that throws
// leaves it false.
std::atomic<bool> nameFunctionsBound{false};
std::mutex startupLock;
// Guarded by startupLock, since WSAStartup and WSACleanup may run on different threads.
int startupCount = 0;  // WSAStartup calls not yet matched by WSACleanup
// Per thread, so one thread's failing call never changes what WSAGetLastError returns on another.
thread_local int lastError = 0;

// Low byte major, high byte minor, the way WSAStartup splits its request: 0x0202 reads as 2.2.
constexpr uint16_t kSupportedVersion = 0x0202;

struct ErrnoPair {
  int Errno;
  int WSA;
};

// errno to WinSock. When an errno has two WinSock readings the first row
// wins for the reverse direction as well.
constexpr ErrnoPair kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    // A send after the sending side was shut down (or the peer went away);
    // with MSG_NOSIGNAL this replaces SIGPIPE.
    {EPIPE, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// Texts for WinSock numbers that have no errno counterpart.
struct WinsockText {
  int WSA;
  const Char* Text;
};

// Consulted by WSASystemErrorText before strerror_l, because these numbers have no errno to look
// up.
constexpr WinsockText kWinsockOnlyTexts[] = {
    {WSASYSNOTREADY, u"Network subsystem is unavailable."},
    {WSAVERNOTSUPPORTED, u"Winsock.dll version out of range."},
    {WSANOTINITIALISED, u"Successful WSAStartup not yet performed."},
    {WSATYPE_NOT_FOUND, u"Class type not found."},
    {WSAHOST_NOT_FOUND, u"No such host is known."},
    {WSATRY_AGAIN, u"Nonauthoritative host not found."},
    {WSANO_RECOVERY, u"This is a nonrecoverable error."},
    {WSANO_DATA, u"Valid name, no data record of requested type."},
};

// The reverse of kErrnoTable; the first matching row wins, so WSAEACCES gives EACCES rather than
// EPERM. WSA_NOT_ENOUGH_MEMORY has no row and is handled first. The result is 0 when nothing
// matches.
int ErrnoFromWSAError(int AErr) {
  if (AErr == WSA_NOT_ENOUGH_MEMORY) return ENOMEM;
  for (const auto& pair : kErrnoTable) {
    if (pair.WSA == AErr) return pair.Errno;
  }
  return 0;
}

// The C locale, so that system texts never follow the user's language.
locale_t CLocale() {
  // Built on the first call and shared by every later one; a function-local static is initialised
  // once even with several threads.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

String ComposeStubMessage(int AErr, const String& AText, const String& ATitle) {
  // Without an error number only the title is shown, e.g. "Title"; otherwise "Title: text".
  if (AErr == 0) return ATitle;
  return ATitle + u": " + AText;
}

}  // namespace

// --- translation

int WSAErrorFromErrno(int AErrno) {
  // An errno with no row comes back unchanged. For example EPIPE gives WSAESHUTDOWN and ENOMEM
  // gives WSAENOBUFS.
  for (const auto& pair : kErrnoTable) {
    if (pair.Errno == AErrno) return pair.WSA;
  }
  return AErrno;
}

int WSAErrorFromNameError(int AEaiCode) {
  // Any code not listed becomes WSANO_RECOVERY, so the caller always gets a WinSock number.
  switch (AEaiCode) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    case EAI_BADFLAGS:
      return WSAEINVAL;
    case EAI_FAMILY:
      return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
      return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE:
      return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE:
      return WSAESOCKTNOSUPPORT;
    case EAI_OVERFLOW:
      return WSAEFAULT;
    case EAI_SYSTEM: {
      // EAI_SYSTEM leaves the real cause in errno; a zero errno still reports a failure rather
      // than success.
      const int err = errno;
      return err == 0 ? WSANO_RECOVERY : WSAErrorFromErrno(err);
    }
    default:
      return WSANO_RECOVERY;
  }
}

String WSASystemErrorText(int AErr) {
  if (AErr == 0) return String();
  // Order matters: WinSock-only texts first, then the errno reading through strerror_l. A number
  // with no errno counterpart is passed to strerror_l as it stands.
  for (const auto& entry : kWinsockOnlyTexts) {
    if (entry.WSA == AErr) return entry.Text;
  }
  const int err = ErrnoFromWSAError(AErr);
  return FromUtf8(strerror_l(err != 0 ? err : AErr, CLocale()));
}

int NameErrorToSocketError(int ACode) {
  // Code 1 gives 0 and any code outside 1 to 11 comes back unchanged. Code 11 does not return: it
  // raises EIdSocketError built from the current errno.
  switch (ACode) {
    case 1:
      return 0;
    case 2:
      return WSATRY_AGAIN;
    case 3:
      return WSAEINVAL;
    case 4:
      return WSANO_RECOVERY;
    case 5:
      return WSAEAFNOSUPPORT;
    case 6:
      return WSA_NOT_ENOUGH_MEMORY;
    case 7:
      return WSANO_DATA;
    case 8:
      return WSAHOST_NOT_FOUND;
    case 9:
      return WSATYPE_NOT_FOUND;
    case 10:
      return WSAESOCKTNOSUPPORT;
    case 11: {
      const int err = WSAErrorFromErrno(errno);
      throw EIdSocketError(err, FormatInvariant(RSSystemErrorCode, {err, WSASystemErrorText(err)}));
    }
    default:
      return ACode;
  }
}

// --- the library's life

void LoadSocketLibrary() {
  std::lock_guard lock(libraryLock);
  if (libraryLoaded.load()) return;
  // Set before WSAStartup runs, because WSAStartup calls RequireLoaded and would otherwise throw.
  // It is cleared again if the start-up fails.
  libraryLoaded.store(true);
  TWSAData data{};
  const int err = WSAStartup(kSupportedVersion, &data);
  if (err != 0) {
    libraryLoaded.store(false);
    throw EIdWinsockStubError::Build(err, RSWinsockLoadError, {u"WS2_32.DLL"});
  }
}

void UnloadSocketLibrary() {
  std::lock_guard lock(libraryLock);
  if (!libraryLoaded.load()) return;
  WSACleanup();
  libraryLoaded.store(false);
}

bool SocketLibraryLoaded() {
  return libraryLoaded.load();
}

void LoadIPv6NameFunctions() {
  // Cleared first so a throwing LoadSocketLibrary leaves the name functions marked unavailable.
  nameFunctionsBound.store(false);
  LoadSocketLibrary();
  nameFunctionsBound.store(true);
}

void UnloadIPv6NameFunctions() {
  nameFunctionsBound.store(false);
}

bool IPv6NameFunctionsAvailable() {
  return nameFunctionsBound.load();
}

// --- start-up, clean-up and the last error

int WSAStartup(uint16_t wVersionRequired, TWSAData* lpWSAData) {
  winsock2_detail::RequireLoaded(u"WSAStartup");
  // For example 0x0302 gives major 2, minor 3, which is above 2.2, so wVersion is capped at
  // 0x0202. A request of 0x0101 is granted as it is.
  const int major = wVersionRequired & 0xFF;
  const int minor = wVersionRequired >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (lpWSAData == nullptr) return WSAEFAULT;
  const bool above = major > 2 || (major == 2 && minor > 2);
  *lpWSAData = TWSAData{};
  lpWSAData->wVersion = above ? kSupportedVersion : wVersionRequired;
  lpWSAData->wHighVersion = kSupportedVersion;
  strncpy(lpWSAData->szDescription, "WinSock 2.2 over POSIX sockets",
          sizeof(lpWSAData->szDescription) - 1);
  strncpy(lpWSAData->szSystemStatus, "Running", sizeof(lpWSAData->szSystemStatus) - 1);
  std::lock_guard lock(startupLock);
  ++startupCount;
  return 0;
}

int WSACleanup() {
  winsock2_detail::RequireLoaded(u"WSACleanup");
  std::lock_guard lock(startupLock);
  // A cleanup with no matching start-up leaves the count at zero, sets WSANOTINITIALISED as the
  // last error and returns SOCKET_ERROR.
  if (startupCount == 0) return winsock2_detail::Fail(WSANOTINITIALISED);
  --startupCount;
  return 0;
}

int WSAGetLastError() {
  winsock2_detail::RequireLoaded(u"WSAGetLastError");
  return lastError;
}

void WSASetLastError(int iError) {
  winsock2_detail::RequireLoaded(u"WSASetLastError");
  lastError = iError;
}

namespace winsock2_detail {

// Guards every entry point, so any WinSock call made before LoadSocketLibrary, or after
// UnloadSocketLibrary, raises EIdWinsockStubError naming that entry.
void RequireLoaded(const Char* AEntryName) {
  if (!libraryLoaded.load(std::memory_order_acquire)) {
    throw EIdWinsockStubError::Build(WSANOTINITIALISED, RSWinsockCallError, {AEntryName});
  }
}

// Records the error for this thread only and returns SOCKET_ERROR, so callers can write "return
// Fail(...)".
int Fail(int AErr) {
  lastError = AErr;
  return SOCKET_ERROR;
}

int FailFromErrno() {
  return Fail(WSAErrorFromErrno(errno));
}

}  // namespace winsock2_detail

// --- EIdWinsockStubError

EIdWinsockStubError::EIdWinsockStubError(int AWin32Error, String AWin32ErrorMessage, String ATitle)
    : EIdException(ComposeStubMessage(AWin32Error, AWin32ErrorMessage, ATitle)),
      FWin32Error(AWin32Error),
      FWin32ErrorMessage(std::move(AWin32ErrorMessage)),
      FTitle(std::move(ATitle)) {}

EIdWinsockStubError EIdWinsockStubError::Build(int AWin32Error, StringView ATitle,
                                               std::initializer_list<FormatArg> AArgs) {
  // The title is formatted with the arguments first. The system text is looked up only for a
  // nonzero number, so that error 0 yields the bare title.
  String title = FormatInvariant(ATitle, FormatArgs(AArgs));
  String text = AWin32Error != 0 ? WSASystemErrorText(AWin32Error) : String();
  return EIdWinsockStubError(AWin32Error, std::move(text), std::move(title));
}

}  // namespace wb
