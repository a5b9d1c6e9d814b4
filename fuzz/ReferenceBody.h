// A second, independent reading of an HTTP/1.1 response from its raw bytes,
// for the fuzz targets to hold the client's delivered body against: lines,
// the head, and a body framed chunked, by length or until the close.
//
// It reads every input to the end and notes what was wrong with it instead
// of failing; what the client is expected to make of each fault is decided
// in one place, ClientAccepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wb::fuzz {

enum class TFraming { Chunked, Length, UntilClose };

struct TReferenceBody {
  std::string bytes;          // the body as framed, up to where the input ended
  bool truncated = false;     // the input ended before the framing did
  bool malformed = false;     // a chunk-size line that is not hexadecimal, or
                              // text between a chunk's data and its line end
  bool sizeTooLarge = false;  // a chunk size beyond 2^63 - 1
  bool refusedLine = false;   // a size or trailer line holding a NUL or a
                              // bare CR, which the client refuses outright
  bool overLimit = false;     // a line or a trailer block past the client's
                              // limits, which it refuses on their own
};

// What the client does with a body that ends early or is malformed: a
// chunk-size line that is not hexadecimal, text between a chunk's data and
// its line end, and a body cut short by the close (by length or chunked)
// are all errors, so the client accepts only complete, well-formed bodies.
inline constexpr bool kAcceptsMalformedChunks = false;
inline constexpr bool kAcceptsShortLengthBody = false;

inline bool ClientAccepts(TFraming AFraming, const TReferenceBody& ABody) {
  if (ABody.sizeTooLarge || ABody.refusedLine) return false;
  if (ABody.malformed && !kAcceptsMalformedChunks) return false;
  if (!ABody.truncated) return true;
  return AFraming == TFraming::Length && kAcceptsShortLengthBody;
}

// The limits the client puts on a line and on a trailer block.
inline constexpr size_t kRefMaxLine = 16000;
inline constexpr size_t kRefMaxTrailerLines = 255;

// Reads the raw bytes in order, one line or one count at a time.
class TByteReader {
 public:
  explicit TByteReader(std::string_view AData) : FData(AData) {}

  // A line ends at LF; one CR before the LF is not part of it. No line when
  // the input ends first.
  std::optional<std::string_view> Line() {
    const size_t lf = FData.find('\n', FPos);
    if (lf == std::string_view::npos) return std::nullopt;
    size_t end = lf;
    if (end > FPos && FData[end - 1] == '\r') --end;
    const std::string_view line = FData.substr(FPos, end - FPos);
    FPos = lf + 1;
    if (line.size() > FLongestLine) FLongestLine = line.size();
    return line;
  }
  // Up to ACount bytes; fewer when the input ends first.
  std::string_view Take(uint64_t ACount) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(ACount, FData.size() - FPos));
    const std::string_view bytes = FData.substr(FPos, count);
    FPos += count;
    return bytes;
  }
  std::string_view Rest() { return Take(FData.size() - FPos); }
  size_t LongestLine() const { return FLongestLine; }

 private:
  std::string_view FData;
  size_t FPos = 0;
  size_t FLongestLine = 0;
};

inline std::string_view TrimControls(std::string_view AText) {
  while (!AText.empty() && static_cast<uint8_t>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<uint8_t>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

// A NUL, or a CR that is not the one before the LF, in a line of the
// framing: two readers could split such a line differently.
inline bool HoldsRefusedByte(std::string_view ALine) {
  return ALine.find('\0') != std::string_view::npos || ALine.find('\r') != std::string_view::npos;
}

inline int HexDigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// chunk-size [ ";" extensions ]; nullopt when the text is not hexadecimal
// (empty included), UINT64_MAX as soon as the digits read so far are beyond
// 2^63 - 1.
inline std::optional<uint64_t> ChunkSizeOf(std::string_view ALine) {
  const std::string_view digits = TrimControls(ALine.substr(0, ALine.find(';')));
  if (digits.empty()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitOf(c);
    if (digit < 0) return std::nullopt;
    if (value > (kMax >> 4)) return std::numeric_limits<uint64_t>::max();
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

// Chunks, each a size line, that many bytes and a line end; a size of 0
// ends them, and trailer lines follow up to an empty line.
inline TReferenceBody DecodeChunked(TByteReader& AIn) {
  TReferenceBody body;
  for (;;) {
    const auto sizeLine = AIn.Line();
    if (!sizeLine) {
      body.truncated = true;
      return body;
    }
    if (HoldsRefusedByte(*sizeLine)) body.refusedLine = true;
    const auto size = ChunkSizeOf(*sizeLine);
    if (!size) body.malformed = true;
    if (size == std::numeric_limits<uint64_t>::max()) {
      body.sizeTooLarge = true;
      return body;
    }
    if (!size || *size == 0) break;
    const std::string_view data = AIn.Take(*size);
    body.bytes.append(data);
    const auto lineEnd = data.size() == *size ? AIn.Line() : std::nullopt;
    if (!lineEnd) {
      body.truncated = true;
      return body;
    }
    if (!lineEnd->empty()) body.malformed = true;
    if (HoldsRefusedByte(*lineEnd)) body.refusedLine = true;
  }
  size_t trailers = 0;
  for (;;) {
    const auto line = AIn.Line();
    if (!line) {
      body.truncated = true;
      break;
    }
    if (line->empty()) break;
    if (HoldsRefusedByte(*line)) body.refusedLine = true;
    if (++trailers > kRefMaxTrailerLines) body.overLimit = true;
  }
  if (AIn.LongestLine() > kRefMaxLine) body.overLimit = true;
  return body;
}

inline TReferenceBody DecodeBody(TByteReader& AIn, TFraming AFraming, uint64_t ALength = 0) {
  if (AFraming == TFraming::Chunked) return DecodeChunked(AIn);
  TReferenceBody body;
  if (AFraming == TFraming::UntilClose) {
    body.bytes = AIn.Rest();
    return body;
  }
  body.bytes = AIn.Take(ALength);
  body.truncated = body.bytes.size() < ALength;
  return body;
}

// One response head: the status line and the header lines before the empty
// line.
struct TReferenceHead {
  std::string_view statusLine;
  std::vector<std::string_view> lines;
};

inline std::optional<TReferenceHead> ReadHead(TByteReader& AIn) {
  TReferenceHead head;
  const auto status = AIn.Line();
  if (!status) return std::nullopt;
  head.statusLine = *status;
  for (;;) {
    const auto line = AIn.Line();
    if (!line) return std::nullopt;
    if (line->empty()) return head;
    head.lines.push_back(*line);
  }
}

// The status code: the token after the first space, when it is three
// decimal digits; -1 otherwise (also for texts the client might still read).
inline int StatusCodeOf(const TReferenceHead& AHead) {
  const size_t space = AHead.statusLine.find(' ');
  if (space == std::string_view::npos) return -1;
  std::string_view rest = AHead.statusLine.substr(space + 1);
  rest = rest.substr(0, rest.find(' '));
  if (rest.size() != 3) return -1;
  int code = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

inline bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The framing a plain head asks for, with the length for TFraming::Length.
// nullopt for heads whose meaning is not plain: folded lines, a name with
// white space, repeated or conflicting framing headers, a length that is not
// digits, a coding or a redirect, which the client may read differently.
struct TPlainFraming {
  TFraming framing;
  uint64_t length = 0;
};

inline std::optional<TPlainFraming> PlainFramingOf(const TReferenceHead& AHead) {
  int lengths = 0;
  int transfers = 0;
  TPlainFraming result{TFraming::UntilClose};
  for (std::string_view line : AHead.lines) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (static_cast<uint8_t>(c) <= ' ') return std::nullopt;
    }
    const std::string_view value = TrimControls(line.substr(colon + 1));
    if (SameAsciiNoCase(name, "Content-Encoding") || SameAsciiNoCase(name, "Location")) {
      return std::nullopt;
    }
    if (SameAsciiNoCase(name, "Transfer-Encoding")) {
      if (++transfers > 1 || !SameAsciiNoCase(value, "chunked")) return std::nullopt;
      result.framing = TFraming::Chunked;
    } else if (SameAsciiNoCase(name, "Content-Length")) {
      if (++lengths > 1 || value.empty() || value.size() > 15) return std::nullopt;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        result.length = result.length * 10 + static_cast<uint64_t>(c - '0');
      }
      result.framing = TFraming::Length;
    }
  }
  if (lengths + transfers > 1) return std::nullopt;
  return result;
}

}  // namespace wb::fuzz
