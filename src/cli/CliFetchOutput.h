// What wirebench-cli fetch writes: bodies (raw or decoded), response heads,
// masked request heads for --verbose, and the progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/CliFetchOptions.h"
#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

class TStrings;

// A write-only stream over a file descriptor (standard output or the -o
// file) that the client can write a body into as it arrives. It cannot be
// rewound: the client only ever asks for its current position, reserves room
// ahead (ignored: Size stays what was written) or cuts it back to where a
// call started, which is where it already is, because a redirect's body
// never reaches the destination.
class TFetchOutputStream : public TStream {
 public:
  // AOwnsFd: close the descriptor on destruction.
  TFetchOutputStream(int AFd, bool AOwnsFd);
  ~TFetchOutputStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FWritten; }
  void SetSize(int64_t size) override;

  // Bytes that are not part of a body (heads of -i, decoded text): written
  // straight through, not counted as stream content.
  void WriteRaw(std::string_view AData);
  // Every byte written, heads and text included.
  int64_t TotalWritten() const { return FTotal; }

 private:
  void WriteAll(const void* buffer, size_t count);

  int FFd;
  bool FOwnsFd;
  int64_t FWritten = 0;
  int64_t FTotal = 0;
};

// The -o file: bodies are written to a temporary file beside it, which
// replaces FILE only once the command is done with it, so a good copy is
// never emptied by a failed transfer.
class TFetchOutputFile {
 public:
  // Creates the temporary file; raises EFCreateError naming FILE when the
  // folder does not let it.
  explicit TFetchOutputFile(const std::string& AFile);
  // Removes the temporary file unless Commit or KeepPart took it.
  ~TFetchOutputFile();
  TFetchOutputFile(const TFetchOutputFile&) = delete;
  TFetchOutputFile& operator=(const TFetchOutputFile&) = delete;

  int Fd() const { return FFd; }
  // Closes the file and renames it to FILE.
  void Commit();
  // Closes the file and renames it to FILE.part, which it returns (FILE
  // itself when it is a device or a pipe, written directly).
  std::string KeepPart();

 private:
  void CloseAndRename(const std::string& ATarget);

  std::string FFile;
  std::string FTemporary;
  int FFd = -1;
};

// A memory stream for a body that is decoded once it is complete; it refuses
// to grow beyond ALimit bytes, so an endless body cannot exhaust memory.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(int64_t ALimit) : FLimit(ALimit) {}
  int64_t Write(const void* buffer, int64_t count) override;
  // Room reserved ahead is capped at the limit.
  void SetSize(int64_t size) override;

 private:
  int64_t FLimit;
};

// The largest body that --decode and --compare hold in memory.
inline constexpr int64_t kMaxDecodedBody = 64 * 1024 * 1024;

// The four text routes of the test bench, each as UTF-16 text.
String DecodeWholeUtf8(TBytesView ABytes);
String DecodeZeroTerminatedUtf8(TBytesView ABytes);
String DecodeByBom(TBytesView ABytes);
String DecodeByCharset(TBytesView ABytes, const String& ACharset);

// Writes AText to AOut as UTF-8, a bounded piece at a time.
void WriteTextAsUtf8(TFetchOutputStream& AOut, StringView AText);

// Writes the text that --decode MODE (or --compare) gives for a body, as
// UTF-8. ACharset is the client's ResponseTextCharset.
void WriteRenderedBody(TFetchOutputStream& AOut, TBytesView ABytes, FetchDecode AMode,
                       bool ACompare, const String& ACharset);

// A header line as UTF-8, with the value of "Authorization",
// "Proxy-Authorization" and "Cookie" replaced by a mask (an authorization
// keeps its scheme name). AMaskValue is set when the line masked its value,
// so that continuation lines of that header are masked too.
std::string MaskedHeaderLine(const String& ALine, bool& VMaskNext);

// The lines of a head, each preceded by APrefix and ended with AEol.
std::string FormatHead(const String& AFirstLine, const TStrings& AHeaders, std::string_view APrefix,
                       std::string_view AEol, bool AMask);

// A one-line progress bar on standard error, for bodies that take longer
// than a second; the caller enables it only for a terminal that the body
// is not going to.
class FetchProgress {
 public:
  explicit FetchProgress(bool AEnabled) : FEnabled(AEnabled) {}
  void Begin(bool AUpload, int64_t ATotal);
  void Work(int64_t ACount);
  void End();

  // The line for ACount of ATotal bytes (ATotal <= 0: unknown) after
  // ASeconds: a bar, the sizes, the rate and, with a known total, the time
  // left at that rate.
  static std::string Render(bool AUpload, int64_t ACount, int64_t ATotal, double ASeconds);

 private:
  using Clock = std::chrono::steady_clock;

  bool FEnabled;
  bool FActive = false;
  bool FShown = false;
  bool FUpload = false;
  int64_t FTotal = 0;
  Clock::time_point FStart;
  Clock::time_point FLastDraw;
};

}  // namespace wb
