// Cookie jar files: loading into and saving from the cookie manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "http/IdCookieManager.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/Format.h"
#include "platform/ScopeGuard.h"
#include "platform/TimeZone.h"

namespace wb {

namespace {

// Far more than a full store written out (3000 cookies of at most 4 KiB).
constexpr int kMaxJarMiB = 32;
// Sized from the constants the store's limits give: 32 MiB, checked once against the file's
// reported size and again while reading.
constexpr off_t kMaxJarBytes = off_t{kMaxJarMiB} * 1024 * 1024;

String SystemError(int AErrno) {
  return FromUtf8(std::strerror(AErrno));
}

// Formats the message with the file name and the system's text for AErrno, and never returns.
[[noreturn]] void ThrowJarError(StringView AFormat, const String& AFileName, int AErrno) {
  throw EIdCookieJarError(Format(AFormat, {AFileName, SystemError(AErrno)}));
}

// Closes a descriptor when the scope ends.
class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now, reporting the close's own failure (a write that failed late).
  int Close() {
    const int result = ::close(FFd);
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

// The whole file as 8-bit text: each byte one character, so that a cookie
// goes back on the wire as the bytes it was stored as.
String ReadJarText(const String& AFileName) {
  const std::string path = ToUtf8(AFileName);
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) ThrowJarError(RSCookieJarCannotRead, AFileName, errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) ThrowJarError(RSCookieJarCannotRead, AFileName, errno);
  // Only regular files and pipes are read; a directory reports EISDIR, anything else EINVAL.
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
    ThrowJarError(RSCookieJarCannotRead, AFileName, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // A pipe reports size 0 here, so for pipes only the check inside the read loop enforces the
  // limit.
  if (info.st_size > kMaxJarBytes)
    throw EIdCookieJarError(Format(RSCookieJarTooLarge, {AFileName, kMaxJarMiB}));
  String text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not reported as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowJarError(RSCookieJarCannotRead, AFileName, errno);
    if (got == 0) break;
    if (static_cast<off_t>(text.size()) + got > kMaxJarBytes)
      throw EIdCookieJarError(Format(RSCookieJarTooLarge, {AFileName, kMaxJarMiB}));
    for (ssize_t i = 0; i < got; ++i) {
      const auto byte = static_cast<unsigned char>(buffer[i]);
      // A zero byte never occurs in a cookie line, so the file is refused as binary rather than
      // parsed.
      if (byte == 0) throw EIdCookieJarError(Format(RSCookieJarBinary, {AFileName}));
      text += static_cast<Char>(byte);
    }
  }
  return text;
}

std::string JarBytes(const std::vector<String>& ALines) {
  std::string bytes =
      "# Netscape HTTP Cookie File\n"
      "# Written by wirebench. Each line: domain, include subdomains, path, secure,\n"
      "# expiry (Unix seconds, 0 for a session cookie), name, value.\n\n";
  for (const String& line : ALines) {
    for (Char c : line) bytes += static_cast<char>(c);  // CookieJarLine keeps to 8 bits
    bytes += '\n';
  }
  return bytes;
}

// Loops because write may take only part of the bytes; an interrupted write is retried.
void WriteAll(int AFd, const std::string& ABytes, const String& AFileName) {
  size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t put = ::write(AFd, ABytes.data() + done, ABytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowJarError(RSCookieJarCannotWrite, AFileName, errno);
    done += static_cast<size_t>(put);
  }
}

}  // namespace

TIdCookieJarLoadResult TIdCookieManager::LoadCookieJar(const String& AFileName) {
  const String text = ReadJarText(AFileName);
  TIdCookieJarLoadResult result;
  const TDateTime now = Now();
  StringView rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find(u'\n');
    const StringView line = rest.substr(0, end);
    // A last line without a newline is still read: npos takes the rest whole and leaves nothing
    // after it.
    rest = end == StringView::npos ? StringView() : rest.substr(end + 1);
    const StringView trimmed = TrimControlsAndSpace(line);
    // "#HttpOnly_" lines are cookies with the HttpOnly mark, not comments.
    if (trimmed.empty() || (trimmed[0] == u'#' && !trimmed.starts_with(u"#HttpOnly_"))) continue;
    auto cookie = std::make_unique<TIdCookieRFC2109>(FCookieCollection.get());
    if (!ReadCookieJarLine(line, *cookie)) {
      ++result.Skipped;
      continue;
    }
    // An expired cookie is dropped without counting as loaded or skipped.
    if (cookie->IsExpired(now)) continue;
    // When the new-cookie handler refuses, the short circuit leaves the record unmoved and it is
    // freed at the end of the iteration; AddCookie gets no source URL, so no Secure namesake is
    // protected.
    if (!FireNewCookie(cookie.get()) || !FCookieCollection->AddCookie(std::move(cookie))) {
      ++result.Skipped;
      continue;
    }
    ++result.Loaded;
  }
  return result;
}

void TIdCookieManager::SaveCookieJar(const String& AFileName) {
  std::vector<String> lines;
  {
    TIdCookies& store = *FCookieCollection;
    const TIdCookieList& list = store.LockCookieList(caRead);
    // The guard releases the read lock even when formatting a line throws.
    TScopeGuard unlock([&] { store.UnlockCookieList(caRead); });
    const TDateTime now = Now();
    for (int i = 0; i < list.Count(); ++i) {
      const TIdCookieRFC2109& cookie = *list.Cookies(i);
      // A port list is a limit the form cannot carry: leave such cookies out
      // rather than widen them.
      const auto* rfc2965 = dynamic_cast<const TIdCookieRFC2965*>(&cookie);
      if (cookie.IsExpired(now) || (rfc2965 && rfc2965->UsePort())) continue;
      String line = CookieJarLine(cookie);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  // The file is written after the lock is released, so disk I/O never holds up other users of the
  // store.
  const std::string bytes = JarBytes(lines);

  // mkstemp creates the file for its owner alone (0600).
  std::string temp = ToUtf8(AFileName) + ".XXXXXX";
  // The temporary name is the target path plus a suffix, so it lies in the same directory and the
  // rename below stays on one file system.
  TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.Get() < 0) ThrowJarError(RSCookieJarCannotWrite, AFileName, errno);
  // Until dismissed, the guard deletes the temporary file on any failure, leaving the old jar
  // untouched.
  TScopeGuard removeTemp([&] { ::unlink(temp.c_str()); });
  WriteAll(fd.Get(), bytes, AFileName);
  // Syncing before the rename puts the new contents on disk before they replace the old file;
  // close is checked because a late write error can surface there.
  if (::fsync(fd.Get()) != 0 || fd.Close() != 0)
    ThrowJarError(RSCookieJarCannotWrite, AFileName, errno);
  if (::rename(temp.c_str(), ToUtf8(AFileName).c_str()) != 0)
    ThrowJarError(RSCookieJarCannotWrite, AFileName, errno);
  // After the rename the temporary name no longer exists, so the guard must not unlink it.
  removeTemp.Dismiss();
}

}  // namespace wb
