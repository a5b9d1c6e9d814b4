// Typed values, counted strings, string lists, dot-stuffed lines, message
// capture, pattern waits, echoed line input, read-until-close and files on
// top of the I/O handler's read and write engine.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "net/IdIOHandler.h"
#include "net/IdStack.h"
#include "net/Messages.h"
#include "platform/Classes.h"
#include "platform/Format.h"
#include "platform/ScopeGuard.h"

namespace wb {

namespace {

// AllData's polling step in milliseconds: each empty wait of this length is added to a silence
// count, which is checked against ReadTimeout.
constexpr int AllDataSlice = 250;

// Copies the value's bytes exactly as they sit in memory, so the caller picks the byte order first
// (through ToNetwork).
template <class T>
TIdBytes MemoryBytes(T AValue) {
  TIdBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &AValue, sizeof(T));
  return bytes;
}

// The reverse of MemoryBytes: it reads sizeof(T) bytes from the start of ABytes, and each caller
// hands it exactly that many from ReadBytes.
template <class T>
T FromMemory(const TIdBytes& ABytes) {
  T value{};
  std::memcpy(&value, ABytes.data(), sizeof(T));
  return value;
}

// With AConvert false the value passes unchanged and travels in the machine's order; otherwise the
// stack converts it. The ToHost overloads below mirror these.
uint16_t ToNetwork(uint16_t AValue, bool AConvert) {
  return AConvert ? StackInstance->HostToNetwork(AValue) : AValue;
}
uint32_t ToNetwork(uint32_t AValue, bool AConvert) {
  return AConvert ? StackInstance->HostToNetwork(AValue) : AValue;
}
uint64_t ToNetwork(uint64_t AValue, bool AConvert) {
  return AConvert ? StackInstance->HostToNetwork(AValue) : AValue;
}
uint16_t ToHost(uint16_t AValue, bool AConvert) {
  return AConvert ? StackInstance->NetworkToHost(AValue) : AValue;
}
uint32_t ToHost(uint32_t AValue, bool AConvert) {
  return AConvert ? StackInstance->NetworkToHost(AValue) : AValue;
}
uint64_t ToHost(uint64_t AValue, bool AConvert) {
  return AConvert ? StackInstance->NetworkToHost(AValue) : AValue;
}

// True only for a regular file that stat can reach, so a directory or a missing path both count as
// absent.
bool FileExists(const String& AFile) {
  struct stat info {};
  return ::stat(ToUtf8(AFile).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// rfind anchored at position 0 can only match there, which makes this a prefix test without
// scanning the rest of the text.
bool StartsWith(const String& AText, const Char* APrefix) {
  return AText.rfind(APrefix, 0) == 0;
}

}  // namespace

// --- typed writes -------------------------------------------------------------

void TIdIOHandler::Write(uint8_t AValue) {
  Write(TIdBytes{AValue});
}

void TIdIOHandler::Write(Char AValue, TEncoding* AByteEncoding) {
  Write(String(1, AValue), AByteEncoding);
}

void TIdIOHandler::Write(uint32_t AValue, bool AConvert) {
  Write(MemoryBytes(ToNetwork(AValue, AConvert)));
}

// Signed values go out through the unsigned overload with the same bits, so -1 is sent as FF FF FF
// FF.
void TIdIOHandler::Write(int32_t AValue, bool AConvert) {
  Write(static_cast<uint32_t>(AValue), AConvert);
}

void TIdIOHandler::Write(uint16_t AValue, bool AConvert) {
  Write(MemoryBytes(ToNetwork(AValue, AConvert)));
}

void TIdIOHandler::Write(int16_t AValue, bool AConvert) {
  Write(static_cast<uint16_t>(AValue), AConvert);
}

void TIdIOHandler::Write(int64_t AValue, bool AConvert) {
  Write(MemoryBytes(ToNetwork(static_cast<uint64_t>(AValue), AConvert)));
}

void TIdIOHandler::Write(const TStrings& AValue, bool AWriteLinesCount, TEncoding* AByteEncoding) {
  // A write buffer is opened only when none is active, so the list joins a caller's buffering, and
  // only a buffer opened here is closed here.
  const bool openedHere = !WriteBufferingActive();
  if (openedHere) WriteBufferOpen(-1);
  // On an exception, the part of the list buffered here is dropped instead of half of it being
  // sent; a buffer the caller opened is left alone.
  TScopeGuard cancelUnsent([&] {
    if (openedHere) WriteBufferCancel();
  });
  // The count goes first as 4 bytes in network order, which is the prefix ReadStrings reads when
  // given a negative count.
  if (AWriteLinesCount) Write(static_cast<int32_t>(AValue.Count()), true);
  for (int i = 0; i < AValue.Count(); ++i) WriteLn(AValue.Get(i), AByteEncoding);
  if (openedHere) WriteBufferClose();
  // Dismissed only after the close has flushed, so a successful send is never cancelled.
  cancelUnsent.Dismiss();
}

void TIdIOHandler::WriteLnRFC(const String& AOut, TEncoding* AByteEncoding) {
  // Dot-stuffing: ".x" goes out as "..x", so a line holding only "." can only be the terminator.
  if (StartsWith(AOut, u".")) {
    WriteLn(u"." + AOut, AByteEncoding);
  } else {
    WriteLn(AOut, AByteEncoding);
  }
}

void TIdIOHandler::WriteRFCStrings(const TStrings& AStrings, bool AWriteTerminator,
                                   TEncoding* AByteEncoding) {
  for (int i = 0; i < AStrings.Count(); ++i) WriteLnRFC(AStrings.Get(i), AByteEncoding);
  if (AWriteTerminator) WriteLn(u".", AByteEncoding);
}

int64_t TIdIOHandler::WriteFile(const String& AFile, bool AEnableTransferFile) {
  (void)AEnableTransferFile;
  // Checked before opening, so a missing path or a directory raises EIdFileNotFound rather than
  // failing inside the stream.
  if (!FileExists(AFile)) throw EIdFileNotFound(FormatInvariant(RSFileNotFound, {AFile}));
  TIdReadFileExclusiveStream file(AFile);
  const int64_t size = file.Size();
  // A size of 0 sends the whole stream from its start with no count prefix; the returned size was
  // read before the write.
  Write(file, 0, false);
  return size;
}

// --- typed reads ---------------------------------------------------------------

uint8_t TIdIOHandler::ReadByte() {
  // AAppend false fills from index 0, and ReadBytes either delivers exactly the count or raises,
  // so bytes[0] exists.
  TIdBytes bytes;
  ReadBytes(bytes, 1, false);
  return bytes[0];
}

uint16_t TIdIOHandler::ReadWord(bool AConvert) {
  TIdBytes bytes;
  ReadBytes(bytes, 2, false);
  return ToHost(FromMemory<uint16_t>(bytes), AConvert);
}

int16_t TIdIOHandler::ReadSmallInt(bool AConvert) {
  return static_cast<int16_t>(ReadWord(AConvert));
}

uint32_t TIdIOHandler::ReadLongWord(bool AConvert) {
  TIdBytes bytes;
  ReadBytes(bytes, 4, false);
  return ToHost(FromMemory<uint32_t>(bytes), AConvert);
}

int32_t TIdIOHandler::ReadLongInt(bool AConvert) {
  return static_cast<int32_t>(ReadLongWord(AConvert));
}

int64_t TIdIOHandler::ReadInt64(bool AConvert) {
  TIdBytes bytes;
  ReadBytes(bytes, 8, false);
  return static_cast<int64_t>(ToHost(FromMemory<uint64_t>(bytes), AConvert));
}

Char TIdIOHandler::ReadChar(TEncoding* AByteEncoding) {
  TEncoding* encoding = ResolveEncoding(AByteEncoding);
  // Limits how many bytes are tried before giving up on decoding a character.
  const int maxBytes = encoding->GetMaxByteCount(2);
  TIdBytes bytes;
  // A character may take several bytes: read one at a time until the bytes
  // so far decode to something.
  while (static_cast<int>(bytes.size()) < maxBytes) {
    bytes.push_back(ReadByte());
    const String decoded = encoding->GetString(bytes);
    if (!decoded.empty()) return decoded[0];
  }
  // No prefix up to maxBytes decoded to anything; those bytes are still consumed and NUL is
  // returned.
  return u'\0';
}

String TIdIOHandler::ReadString(int ABytes, TEncoding* AByteEncoding) {
  // A zero or negative count reads nothing.
  if (ABytes < 1) return String();
  TIdBytes bytes;
  ReadBytes(bytes, ABytes, false);
  return ResolveEncoding(AByteEncoding)->GetString(bytes);
}

void TIdIOHandler::ReadStrings(TStrings& ADest, int AReadLinesCount, TEncoding* AByteEncoding) {
  // The prefix is read as a signed 32-bit value, so a negative count that arrives adds no lines.
  if (AReadLinesCount < 0) AReadLinesCount = ReadLongInt(true);
  for (int i = 0; i < AReadLinesCount; ++i) ADest.Add(ReadLn(AByteEncoding));
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, TEncoding* AByteEncoding) {
  return ReadLnRFC(VMsgEnd, u"\n", u".", AByteEncoding);
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim,
                               TEncoding* AByteEncoding) {
  String line = ReadLn(ALineTerminator, IdTimeoutDefault, -1, AByteEncoding);
  // The delimiter is compared before any dot is removed, so "." ends the message while ".."
  // becomes the text ".".
  if (line == ADelim) {
    VMsgEnd = true;
    return line;
  }
  VMsgEnd = false;
  // One leading dot is removed from any dotted line that is not the delimiter: "..x" gives ".x"
  // and ".x" gives "x".
  if (StartsWith(line, u".")) line.erase(0, 1);
  return line;
}

// --- capture -----------------------------------------------------------------------

void TIdIOHandler::Capture(TStream& ADest, TEncoding* AByteEncoding) {
  // Overloads without VLineCount pass a local counter and discard it.
  int count = 0;
  CaptureLines(&ADest, nullptr, count, u".", true, AByteEncoding);
}

void TIdIOHandler::Capture(TStream& ADest, const String& ADelim, bool AUsesDotTransparency,
                           TEncoding* AByteEncoding) {
  int count = 0;
  CaptureLines(&ADest, nullptr, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStream& ADest, int& VLineCount, const String& ADelim,
                           bool AUsesDotTransparency, TEncoding* AByteEncoding) {
  CaptureLines(&ADest, nullptr, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, TEncoding* AByteEncoding) {
  int count = 0;
  CaptureLines(nullptr, &ADest, count, u".", true, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, const String& ADelim, bool AUsesDotTransparency,
                           TEncoding* AByteEncoding) {
  int count = 0;
  CaptureLines(nullptr, &ADest, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, int& VLineCount, const String& ADelim,
                           bool AUsesDotTransparency, TEncoding* AByteEncoding) {
  CaptureLines(nullptr, &ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::CaptureLines(TStream* AStream, TStrings* AStrings, int& VLineCount,
                                const String& ADelim, bool AUsesDotTransparency,
                                TEncoding* AByteEncoding) {
  // Reset before the argument check, so the count reads 0 even when the check raises.
  VLineCount = 0;
  if ((AStream == nullptr) == (AStrings == nullptr)) {
    throw EIdObjectTypeNotSupported(RSObjectTypeNotSupported);
  }
  TEncoding* encoding = ResolveEncoding(AByteEncoding);
  // The work size is 0 because the body's length is not known in advance.
  WithWork(wmRead, 0, [&] {
    for (;;) {
      String line = ReadLn(encoding);
      // The delimiter line ends the capture before the unstuffing and is never stored or counted.
      if (line == ADelim) break;
      // Checked before counting: MaxCapturedLines + 1 lines get through.
      if (FMaxCapturedLines > 0 && VLineCount > FMaxCapturedLines) {
        throw EIdMaxCaptureLineExceeded(RSMaxCaptureLineExceeded);
      }
      // Only a ".." prefix loses a dot here, unlike ReadLnRFC, which strips any leading dot.
      if (AUsesDotTransparency && StartsWith(line, u"..")) line.erase(0, 1);
      ++VLineCount;
      if (AStrings) {
        AStrings->Add(line);
      } else {
        // A stream always receives CR LF after each line in the chosen encoding, whatever ending
        // the line arrived with.
        const TIdBytes bytes = encoding->GetBytes(line + u"\r\n");
        if (!bytes.empty()) AStream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      }
    }
  });
}

// --- waiting for a pattern ---------------------------------------------------------

String TIdIOHandler::WaitFor(const String& AString, bool ARemoveFromBuffer, bool AInclusive,
                             TEncoding* AByteEncoding, int ATimeout) {
  TEncoding* encoding = ResolveEncoding(AByteEncoding);
  // The match is made on encoded bytes; a pattern that encodes to nothing returns an empty string
  // without reading anything.
  const TIdBytes pattern = encoding->GetBytes(AString);
  if (pattern.empty()) return String();
  const int patternLength = static_cast<int>(pattern.size());
  int start = 0;
  for (;;) {
    const int found = FInputBuffer->IndexOf(pattern, start);
    if (found >= 0) {
      // Extracts through the end of the match in one step, so the pattern part of the result is
      // decoded from the received bytes.
      if (ARemoveFromBuffer && AInclusive) {
        return FInputBuffer->ExtractToString(found + patternLength, encoding);
      }
      // Without removal, the pattern bytes stay buffered and AInclusive appends AString itself.
      String result = FInputBuffer->ExtractToString(found, encoding);
      if (ARemoveFromBuffer) FInputBuffer->Remove(patternLength);
      if (AInclusive) result += AString;
      return result;
    }
    // Only where a match could still begin is searched again.
    start = std::max(0, FInputBuffer->Size() - (patternLength - 1));
    // Every fill raises on time-out or disconnect, so the loop ends only at a match or by an
    // exception. Example: 10 buffered bytes and a 3-byte pattern give start 8, because bytes 8 and
    // 9 could begin a match split across fills.
    FillInputBuffer(true, ATimeout, true);
  }
}

// --- echoed line input ---------------------------------------------------------------

String TIdIOHandler::InputLn(const String& AMask, bool AEcho, int ATabWidth, int AMaxLineLength,
                             TEncoding* AByteEncoding) {
  String result;
  // A negative limit means the handler's MaxLineLength.
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  Char c;
  do {
    c = ReadChar(AByteEncoding);
    // Past the limit, characters are read and dropped without echo, but the loop still stops at
    // LF.
    if (static_cast<int>(result.size()) > AMaxLineLength) continue;
    switch (c) {
      // Backspace removes the last character and echoes back, space, back to erase it on the
      // peer's screen.
      case 8:
        if (!result.empty()) {
          result.pop_back();
          if (AEcho) Write(String(u"\b \b"), AByteEncoding);
        }
        break;
      // A tab pads to the next multiple of ATabWidth: with 5 characters and width 8, 3 spaces are
      // added.
      case 9:
        if (ATabWidth > 0) {
          const String spaces(
              static_cast<size_t>(ATabWidth - static_cast<int>(result.size()) % ATabWidth), u' ');
          result += spaces;
          if (AEcho) Write(spaces, AByteEncoding);
        } else {
          result += c;
          if (AEcho) Write(c, AByteEncoding);
        }
        break;
      // LF, CR and ESC never enter the line; LF also ends the loop.
      case 10:
      case 13:
      case 27:
        break;
      default:
        result += c;
        if (AEcho) {
          if (AMask.empty()) {
            Write(c, AByteEncoding);
          } else {
            Write(AMask, AByteEncoding);
          }
        }
        break;
    }
  } while (c != u'\n');
  while (!result.empty() && (result.back() == u'\r' || result.back() == u'\n')) result.pop_back();
  // Ends the echoed line on the peer's side.
  if (AEcho) WriteLn(AByteEncoding);
  return result;
}

// --- everything until close -----------------------------------------------------------

String TIdIOHandler::AllData(TEncoding* AByteEncoding) {
  String result;
  WithWork(wmRead, 0, [&] {
    try {
      if (Connected()) {
        // A peer that goes quiet for longer than a set ReadTimeout ends the
        // wait as if it had closed; without one, only the close does.
        const int silenceLimit = FReadTimeOut > 0 ? FReadTimeOut : -1;
        int silent = 0;
        for (;;) {
          // Neither a disconnect nor a time-out raises here: the result is 0 once the transport is
          // gone and -1 when a slice times out.
          const int filled = FillInputBuffer(false, AllDataSlice, false);
          if (filled == 0) break;
          if (filled > 0) {
            silent = 0;
          } else if (silenceLimit > 0 && (silent += AllDataSlice) >= silenceLimit) {
            break;
          }
        }
      }
    } catch (...) {
      // Whatever arrived before the failure is the result.
    }
    // Runs outside the try, so whatever was buffered before a failure is still returned.
    result = InputBufferAsString(AByteEncoding);
  });
  return result;
}

}  // namespace wb
