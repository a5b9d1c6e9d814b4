/*
 * Writes the output of a fetch: response bodies, raw or decoded, along with heads and a progress
 * line. TFetchOutputStream writes to a descriptor and keeps two counts, the body bytes that Size
 * and Seek report and every byte written. For -o, TFetchOutputFile supplies that descriptor; it
 * points at a temporary file that Commit or KeepPart renames, and the destructor deletes it
 * otherwise. A body to be decoded is collected in TBoundedMemoryStream, then WriteRenderedBody
 * sends it through the decoders and WriteTextAsUtf8. FetchProgress draws a line on standard error
 * between Begin and End.
 */
#include "cli/CliFetchOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "core/IdGlobalBytes.h"
#include "platform/AsciiText.h"
#include "platform/Encoding.h"

namespace wb {

namespace {

// Nothing is drawn during the first second; after that the line is redrawn at most every 100 ms.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Render fills count * 30 / total cells; for example, 512 of 1024 bytes gives 15 '#'.
constexpr int kBarWidth = 30;
// Text is converted to UTF-8 this many UTF-16 units at a time.
constexpr size_t kUtf8Piece = 64 * 1024;

bool IsHighSurrogate(char16_t AUnit) {
  return AUnit >= 0xD800 && AUnit <= 0xDBFF;
}

// Callers check that the body holds the whole mark first, so the size subtraction cannot wrap.
String AfterBom(TBytesView ABytes, size_t ABomSize, TEncoding* AEncoding) {
  return AEncoding->GetString(ABytes.data() + ABomSize, ABytes.size() - ABomSize);
}

// Below 1024 the count is exact; otherwise it is divided until it drops under 1024 or reaches TiB.
// For example, 1536 gives "1.5 KiB", and 2048 TiB stays "2048.0 TiB".
std::string SizeText(int64_t ABytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (ABytes < 1024) return std::to_string(ABytes) + " B";
  double value = static_cast<double>(ABytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

void WriteToStderr(const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    // Loops over partial writes and retries when a signal interrupts the call.
    const ssize_t n = ::write(STDERR_FILENO, AText.data() + done, AText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a broken terminal must not fail the transfer
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// --- TFetchOutputStream --------------------------------------------------------

TFetchOutputStream::TFetchOutputStream(int AFd, bool AOwnsFd) : FFd(AFd), FOwnsFd(AOwnsFd) {}

TFetchOutputStream::~TFetchOutputStream() {
  // A descriptor the stream does not own stays open after it is destroyed.
  if (FOwnsFd && FFd >= 0) ::close(FFd);
}

int64_t TFetchOutputStream::Read(void*, int64_t) {
  throw EReadError(u"The output cannot be read back");
}

// Only body bytes advance FWritten, which is the position that Size and Seek report; WriteAll also
// adds them to FTotal.
int64_t TFetchOutputStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  WriteAll(buffer, static_cast<size_t>(count));
  FWritten += count;
  return count;
}

int64_t TFetchOutputStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Any origin other than soBeginning is measured from FWritten, so only a seek that lands where
  // writing already stands succeeds. For example, after 10 bytes Seek(0, soBeginning) throws.
  const int64_t target = origin == soBeginning ? offset : FWritten + offset;
  if (target != FWritten) throw EStreamError(u"The output cannot be rewound");
  return FWritten;
}

// A size equal to or above FWritten is ignored.
void TFetchOutputStream::SetSize(int64_t size) {
  // Growing is a reader's hint to reserve room; a pipe or a file written in
  // order needs none.
  if (size < FWritten) throw EStreamError(u"The output cannot be cut back");
}

// Leaves FWritten unchanged, so heads and decoded text never shift the body position that the
// client seeks to.
void TFetchOutputStream::WriteRaw(std::string_view AData) {
  WriteAll(AData.data(), AData.size());
}

void TFetchOutputStream::WriteAll(const void* buffer, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FFd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR aborts the transfer, unlike the stderr writer.
    if (n < 0)
      throw EWriteError(FromUtf8(std::string("Cannot write the output: ") + std::strerror(errno)));
    done += static_cast<size_t>(n);
  }
  FTotal += static_cast<int64_t>(count);
}

// --- TFetchOutputFile -----------------------------------------------------------

TFetchOutputFile::TFetchOutputFile(const std::string& AFile)
    : FFile(AFile), FTemporary(AFile + ".wirebench-XXXXXX") {
  // A device or a pipe (/dev/null, a FIFO) is written as it is: it holds no
  // copy to keep. So is a file whose folder takes no new file (/dev/null
  // may be a plain file in a container).
  struct stat target {};
  // Checks whether the target exists and whether it is a regular file.
  const bool exists = ::stat(AFile.c_str(), &target) == 0;
  // mkostemp replaces the XXXXXX in FTemporary in place with the name it created.
  if (!exists || S_ISREG(target.st_mode)) FFd = ::mkostemp(FTemporary.data(), O_CLOEXEC);
  if (FFd >= 0) {
    // A new file gets the mode any program's new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(FFd, 0666 & ~mask);
    return;
  }
  // Saved before open can overwrite errno; it is reported when the target did not exist.
  const int createError = errno;
  // An empty FTemporary marks direct writing, so CloseAndRename and the destructor skip rename and
  // unlink.
  FTemporary.clear();
  // Without O_CREAT, this fallback opens only a file that already exists and empties it.
  if (exists) FFd = ::open(AFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (FFd < 0) {
    throw EFCreateError(
        FromUtf8("Cannot create " + FFile + ": " + std::strerror(exists ? errno : createError)));
  }
}

TFetchOutputFile::~TFetchOutputFile() {
  // After Commit or KeepPart, FFd is -1, so nothing is closed or deleted a second time.
  if (FFd < 0) return;
  ::close(FFd);
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
}

void TFetchOutputFile::Commit() {
  CloseAndRename(FFile);
}

std::string TFetchOutputFile::KeepPart() {
  // Writing that went directly to FILE leaves nothing to rename, so FILE itself is reported.
  const std::string part = FTemporary.empty() ? FFile : FFile + ".part";
  CloseAndRename(part);
  return part;
}

void TFetchOutputFile::CloseAndRename(const std::string& ATarget) {
  const int fd = FFd;
  // FFd is cleared before anything can throw, so the destructor never closes the descriptor again.
  FFd = -1;
  const bool closed = ::close(fd) == 0;
  if (FTemporary.empty()) return;
  // If close or rename fails, the temporary file is removed and an error is raised; errno is read
  // before unlink can change it.
  if (!closed || ::rename(FTemporary.c_str(), ATarget.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(FTemporary.c_str());
    throw EWriteError(FromUtf8("Cannot write " + ATarget + ": " + reason));
  }
}

// --- TBoundedMemoryStream -------------------------------------------------------

int64_t TBoundedMemoryStream::Write(const void* buffer, int64_t count) {
  // A write that ends exactly at FLimit is allowed. With the 64 MiB limit, FLimit >> 20 makes the
  // message say 64.
  if (count > 0 && Position() + count > FLimit) {
    throw EWriteError(FromUtf8("The body is larger than " + std::to_string(FLimit >> 20) +
                               " MiB, too large to decode (use --decode bytes)"));
  }
  return TMemoryStream::Write(buffer, count);
}

void TBoundedMemoryStream::SetSize(int64_t size) {
  TMemoryStream::SetSize(std::min(size, FLimit));
}

// --- Decodings ------------------------------------------------------------------

String DecodeWholeUtf8(TBytesView ABytes) {
  return TEncoding::UTF8()->GetString(ABytes.data(), ABytes.size());
}

String DecodeZeroTerminatedUtf8(TBytesView ABytes) {
  const auto zero = std::find(ABytes.begin(), ABytes.end(), uint8_t{0});
  // A body with no zero byte is decoded whole.
  return TEncoding::UTF8()->GetString(ABytes.data(), static_cast<size_t>(zero - ABytes.begin()));
}

String DecodeByBom(TBytesView ABytes) {
  const auto startsWith = [&ABytes](std::initializer_list<uint8_t> AMark) {
    return ABytes.size() >= AMark.size() && std::equal(AMark.begin(), AMark.end(), ABytes.begin());
  };
  // The UTF-8 mark is 3 bytes, FF FE is little-endian UTF-16 and FE FF is big-endian. A body
  // without a mark falls to the default encoding.
  if (startsWith({0xEF, 0xBB, 0xBF})) return AfterBom(ABytes, 3, TEncoding::UTF8());
  if (startsWith({0xFF, 0xFE})) return AfterBom(ABytes, 2, TEncoding::Unicode());
  if (startsWith({0xFE, 0xFF})) return AfterBom(ABytes, 2, TEncoding::BigEndianUnicode());
  return TEncoding::Default()->GetString(ABytes.data(), ABytes.size());
}

String DecodeByCharset(TBytesView ABytes, const String& ACharset) {
  return EncodingForCharset(ACharset)->GetString(ABytes.data(), ABytes.size());
}

void WriteTextAsUtf8(TFetchOutputStream& AOut, StringView AText) {
  size_t done = 0;
  while (done < AText.size()) {
    size_t count = std::min(kUtf8Piece, AText.size() - done);
    // A surrogate pair split across two pieces would become two replacement
    // characters.
    if (count > 1 && done + count < AText.size() && IsHighSurrogate(AText[done + count - 1])) {
      --count;
    }
    AOut.WriteRaw(ToUtf8(AText.substr(done, count)));
    done += count;
  }
}

void WriteRenderedBody(TFetchOutputStream& AOut, TBytesView ABytes, FetchDecode AMode,
                       bool ACompare, const String& ACharset) {
  // Each decoding is made, written and released before the next, so the
  // peak is the body plus one UTF-16 text, never four of them.
  const auto section = [&AOut](std::string_view ATitle, const String& AText) {
    AOut.WriteRaw(ATitle);
    WriteTextAsUtf8(AOut, AText);
    AOut.WriteRaw("\n");
  };
  // Writes the four sections in a fixed order, each under a title line; an empty charset is titled
  // "none, 8-bit".
  if (ACompare) {
    const std::string charset = ACharset.empty() ? "none, 8-bit" : ToUtf8(ACharset);
    section("=== utf8 ===\n", DecodeWholeUtf8(ABytes));
    section("=== cstring ===\n", DecodeZeroTerminatedUtf8(ABytes));
    section("=== bom ===\n", DecodeByBom(ABytes));
    section("=== charset (" + charset + ") ===\n", DecodeByCharset(ABytes, ACharset));
    return;
  }
  switch (AMode) {
    case FetchDecode::Bytes:
      // Bytes mode writes the body unchanged, with no UTF-16 step.
      AOut.WriteRaw(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
      return;
    case FetchDecode::Utf8:
      return WriteTextAsUtf8(AOut, DecodeWholeUtf8(ABytes));
    case FetchDecode::CString:
      return WriteTextAsUtf8(AOut, DecodeZeroTerminatedUtf8(ABytes));
    case FetchDecode::Bom:
      return WriteTextAsUtf8(AOut, DecodeByBom(ABytes));
    case FetchDecode::Charset:
      return WriteTextAsUtf8(AOut, DecodeByCharset(ABytes, ACharset));
  }
}

// --- Heads ----------------------------------------------------------------------

std::string MaskedHeaderLine(const String& ALine, bool& VMaskNext) {
  // A line that starts with a space or tab continues the previous header, so it is masked whenever
  // that header was masked.
  if (!ALine.empty() && (ALine.front() == u' ' || ALine.front() == u'\t')) {
    return VMaskNext ? std::string(" ****") : ToUtf8(ALine);
  }
  // Any other line starts a new header and ends the masking of continuation lines.
  VMaskNext = false;
  const size_t colon = ALine.find(u':');
  // A line with no colon, such as a request line, is returned unchanged.
  if (colon == String::npos) return ToUtf8(ALine);
  const StringView name = TrimControlsAndSpace(StringView(ALine).substr(0, colon));
  const bool isAuthorization =
      SameAsciiNoCase(name, "Authorization") || SameAsciiNoCase(name, "Proxy-Authorization");
  if (!isAuthorization && !SameAsciiNoCase(name, "Cookie")) return ToUtf8(ALine);
  VMaskNext = true;
  std::string masked = ToUtf8(name) + ": ";
  const StringView value = TrimControlsAndSpace(StringView(ALine).substr(colon + 1));
  const size_t space = value.find(u' ');
  // The scheme name tells a reader what was sent without giving it away.
  if (isAuthorization && space != StringView::npos) masked += ToUtf8(value.substr(0, space)) + " ";
  return masked + "****";
}

std::string FormatHead(const String& AFirstLine, const TStrings& AHeaders, std::string_view APrefix,
                       std::string_view AEol, bool AMask) {
  std::string text(APrefix);
  text += ToUtf8(AFirstLine);
  text += AEol;
  // Shared across lines, so a masked header's continuation lines stay masked.
  bool maskNext = false;
  for (int i = 0; i < AHeaders.Count(); ++i) {
    const String line = AHeaders.Get(i);
    // Empty entries are skipped; otherwise they would print a blank line that ends the head early.
    if (line.empty()) continue;
    text += APrefix;
    text += AMask ? MaskedHeaderLine(line, maskNext) : ToUtf8(line);
    text += AEol;
  }
  text += APrefix;
  text += AEol;
  return text;
}

// --- Progress -------------------------------------------------------------------

void FetchProgress::Begin(bool AUpload, int64_t ATotal) {
  // A disabled bar never becomes active, so Work and End do nothing.
  if (!FEnabled) return;
  FActive = true;
  FShown = false;
  FUpload = AUpload;
  FTotal = ATotal;
  FStart = Clock::now();
  FLastDraw = FStart;
}

void FetchProgress::Work(int64_t ACount) {
  if (!FActive) return;
  const auto now = Clock::now();
  if (now - FStart < kProgressDelay || (FShown && now - FLastDraw < kRedrawInterval)) return;
  FShown = true;
  FLastDraw = now;
  const double seconds = std::chrono::duration<double>(now - FStart).count();
  // "\r" returns to the start of the line and "\x1b[K" erases what is left, so a shorter line
  // leaves no old characters behind.
  WriteToStderr("\r" + Render(FUpload, ACount, FTotal, seconds) + "\x1b[K");
}

void FetchProgress::End() {
  // The line is erased only if it was ever drawn.
  if (FActive && FShown) WriteToStderr("\r\x1b[K");
  FActive = false;
  FShown = false;
}

std::string FetchProgress::Render(bool AUpload, int64_t ACount, int64_t ATotal, double ASeconds) {
  std::string text = AUpload ? "sending   " : "receiving ";
  // For example, 3 MiB after 2 s with an unknown total gives "receiving 3.0 MiB  1.5 MiB/s".
  const double rate = ASeconds > 0 ? static_cast<double>(ACount) / ASeconds : 0;
  const std::string rateText = "  " + SizeText(static_cast<int64_t>(rate)) + "/s";
  if (ATotal <= 0) return text + SizeText(ACount) + rateText;
  // Clamped so the bar never goes past full or 100%.
  const int64_t count = ACount > ATotal ? ATotal : ACount;
  const int filled = static_cast<int>(count * kBarWidth / ATotal);
  const int percent = static_cast<int>(count * 100 / ATotal);
  text += "[" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] ";
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%3d%% ", percent);
  text += numbers + SizeText(count) + " / " + SizeText(ATotal) + rateText;
  // A rate of zero, from no bytes or no elapsed time, gives no estimate and avoids dividing by
  // zero.
  if (rate <= 0) return text;
  // Rounded to the nearest second. For example, 512 KiB left at 256 KiB/s gives "0:00:02 left".
  const auto left = static_cast<long long>(static_cast<double>(ATotal - count) / rate + 0.5);
  std::snprintf(numbers, sizeof numbers, ", %lld:%02lld:%02lld left", left / 3600, left / 60 % 60,
                left % 60);
  return text + numbers;
}

}  // namespace wb
