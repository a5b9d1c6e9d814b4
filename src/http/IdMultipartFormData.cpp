/*
 * Builds a multipart/form-data request body and serves it as a read-only stream. Each Add call
 * appends a Part, which is a head text plus content held either as bytes or as a file path with
 * the file's size. SettleBoundary then checks the new part against the boundary, and Rebuild
 * flattens all parts into Segments: text runs between file references, with their total in FSize.
 * Read walks those segments from FPosition, copying text or reading from a file stream kept open
 * between calls. Write and SetSize throw, and Seek clamps the position to the body.
 */
#include "http/IdMultipartFormData.h"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <utility>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"

namespace wb {

namespace {

// Sixty-two characters, so pick's range 0 to 61 covers exactly this array without its terminating
// NUL.
constexpr Char kBoundaryChars[] = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// A file is scanned for the boundary this many bytes at a time.
constexpr int64_t kScanPiece = 64 * 1024;

struct ExtensionType {
  std::u16string_view Extension;
  std::u16string_view Type;
};

// Looked up by ContentTypeForFileName with an exact match on the lower-cased extension; any
// extension not listed falls back to application/octet-stream there.
constexpr std::array<ExtensionType, 22> kExtensionTypes = {{
    {u"txt", u"text/plain"},        {u"html", u"text/html"},
    {u"htm", u"text/html"},         {u"css", u"text/css"},
    {u"csv", u"text/csv"},          {u"js", u"application/javascript"},
    {u"json", u"application/json"}, {u"xml", u"application/xml"},
    {u"pdf", u"application/pdf"},   {u"zip", u"application/zip"},
    {u"gz", u"application/gzip"},   {u"tar", u"application/x-tar"},
    {u"jpg", u"image/jpeg"},        {u"jpeg", u"image/jpeg"},
    {u"png", u"image/png"},         {u"gif", u"image/gif"},
    {u"svg", u"image/svg+xml"},     {u"webp", u"image/webp"},
    {u"mp3", u"audio/mpeg"},        {u"mp4", u"video/mp4"},
    {u"wav", u"audio/wav"},         {u"bin", u"application/octet-stream"},
}};

// The set a caller-given boundary must keep to: ASCII letters, digits and the listed punctuation;
// a space is refused.
bool IsBoundaryChar(Char c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
    return true;
  }
  return String(u"'()+_,-./:=?").find(c) != String::npos;
}

// 24 dashes plus 24 drawn characters make 48, within the 70 the constructor allows for a given
// boundary.
String RandomBoundary() {
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, 61);
  String boundary = u"------------------------";
  for (int i = 0; i < 24; ++i) boundary += kBoundaryChars[pick(device)];
  return boundary;
}

// A name or file name inside a quoted header parameter: a double quote is
// sent as %22; line breaks and NUL, which would end the header, are refused.
std::string QuotedParameter(const String& AValue) {
  // Works on the UTF-8 bytes, so non-ASCII names pass through unchanged; for example a"b becomes
  // a%22b.
  std::string text;
  for (const char c : ToUtf8(AValue)) {
    if (c == '\r' || c == '\n' || c == '\0') throw EIdException(RSInvalidFormFieldName);
    if (c == '"') {
      text += "%22";
    } else {
      text += c;
    }
  }
  return text;
}

std::string ContentTypeLine(const String& AContentType) {
  if (AContentType.empty()) return std::string();
  for (const Char c : AContentType) {
    // Any control character, CR and LF included, is refused, so the type cannot end its header
    // line early or add a line of its own.
    if (c < 0x20 || c == 0x7F) throw EIdException(RSInvalidFormFieldName);
  }
  return "Content-Type: " + ToUtf8(AContentType) + "\r\n";
}

// Only '/' separates components: "dir/a.txt" gives "a.txt", and a path without a slash is returned
// whole.
String LastPathComponent(const String& APath) {
  const size_t slash = APath.find_last_of(u'/');
  return slash == String::npos ? APath : APath.substr(slash + 1);
}

}  // namespace

TIdMultiPartFormDataStream::TIdMultiPartFormDataStream()
    : FBoundary(RandomBoundary()), FRandomBoundary(true) {
  Rebuild();
}

TIdMultiPartFormDataStream::TIdMultiPartFormDataStream(const String& ABoundary)
    : FBoundary(ABoundary), FRandomBoundary(false) {
  // A boundary the caller chose is never replaced, so it must be valid from the start: 1 to 70
  // characters, each passing IsBoundaryChar.
  if (FBoundary.empty() || FBoundary.size() > 70) {
    throw EIdException(RSInvalidMultipartBoundary);
  }
  for (Char c : FBoundary) {
    if (!IsBoundaryChar(c)) throw EIdException(RSInvalidMultipartBoundary);
  }
  Rebuild();
}

TIdMultiPartFormDataStream::~TIdMultiPartFormDataStream() = default;

String TIdMultiPartFormDataStream::RequestContentType() const {
  return u"multipart/form-data; boundary=" + FBoundary;
}

// Only the text after the last dot counts: "photo.JPG" gives "jpg" and so image/jpeg, and
// "data.tar.gz" gives "gz".
String TIdMultiPartFormDataStream::ContentTypeForFileName(const String& AFileName) {
  const String name = LastPathComponent(AFileName);
  const size_t dot = name.find_last_of(u'.');
  if (dot != String::npos) {
    const String extension = AsciiLowerText(name.substr(dot + 1));
    for (const ExtensionType& known : kExtensionTypes) {
      if (extension == known.Extension) return String(known.Type);
    }
  }
  return u"application/octet-stream";
}

void TIdMultiPartFormDataStream::AddFormField(const String& AFieldName, const String& AFieldValue,
                                              const String& AContentType) {
  // The tail is the Content-Type line or empty; neither starts with ';', so AddPart puts a CRLF in
  // front of it.
  AddPart(AFieldName, FromUtf8(ContentTypeLine(AContentType)), std::string(), ToUtf8(AFieldValue));
}

void TIdMultiPartFormDataStream::AddFile(const String& AFieldName, const String& AFilePath,
                                         const String& AContentType, const String& ASentFileName) {
  // The type is derived from the sent name rather than the path, so a file sent under another name
  // is typed by that name.
  const String sentName = ASentFileName.empty() ? LastPathComponent(AFilePath) : ASentFileName;
  const String type = AContentType.empty() ? ContentTypeForFileName(sentName) : AContentType;
  AddPart(AFieldName,
          FromUtf8("; filename=\"" + QuotedParameter(sentName) + "\"\r\n" + ContentTypeLine(type)),
          ToUtf8(AFilePath), std::string());
}

void TIdMultiPartFormDataStream::AddFormFieldFromFile(const String& AFieldName,
                                                      const String& AFilePath,
                                                      const String& AContentType) {
  // Unlike AddFile there is no filename parameter: the file's bytes arrive as a plain field value.
  AddPart(AFieldName, FromUtf8(ContentTypeLine(AContentType)), ToUtf8(AFilePath), std::string());
}

// AHeaderTail follows the name parameter: "\r\n" and header lines, or
// "; filename=..." and its lines.
void TIdMultiPartFormDataStream::AddPart(const String& AFieldName, const String& AHeaderTail,
                                         const std::string& AFilePath, const std::string& AText) {
  Part part;
  std::string tail = ToUtf8(AHeaderTail);
  // With name "a" and no type this gives the head 'Content-Disposition: form-data; name="a"'
  // followed by two CRLFs; the empty line ends the part's headers.
  if (!tail.starts_with(";")) tail = "\r\n" + tail;
  part.Head = "Content-Disposition: form-data; name=\"" + QuotedParameter(AFieldName) + "\"" +
              tail + "\r\n";
  if (AFilePath.empty()) {
    part.Content.Bytes = AText;
    part.Content.Length = static_cast<int64_t>(AText.size());
  } else {
    // The file is opened here only for its size; its bytes are read later by Read, so the
    // announced body length is fixed now.
    TFileStream file(FromUtf8(AFilePath), fmOpenRead | fmShareDenyWrite);
    part.Content.FilePath = AFilePath;
    part.Content.Length = file.Size();
  }
  FParts.push_back(std::move(part));
  // If the boundary check fails, the part is removed again and the segments rebuilt, so the stream
  // stays as it was before the call.
  try {
    SettleBoundary();
  } catch (...) {
    FParts.pop_back();
    Rebuild();
    throw;
  }
  // Every add rebuilds the segments, which also resets the read position to 0 and closes any open
  // file.
  Rebuild();
}

bool TIdMultiPartFormDataStream::Contains(const Segment& ASegment, const std::string& ABoundary) {
  if (ASegment.FilePath.empty()) return ASegment.Bytes.find(ABoundary) != std::string::npos;
  TFileStream file(FromUtf8(ASegment.FilePath), fmOpenRead | fmShareDenyWrite);
  // Each piece starts with the end of the one before, so a boundary that
  // straddles two pieces is seen.
  const auto overlap = static_cast<int64_t>(ABoundary.size()) - 1;
  // Room for the overlap carried from the previous piece plus one full piece.
  std::string piece(static_cast<size_t>(kScanPiece + overlap), '\0');
  int64_t kept = 0;
  for (;;) {
    const int64_t n = file.Read(piece.data() + kept, kScanPiece);
    if (n <= 0) return false;
    const std::string_view seen(piece.data(), static_cast<size_t>(kept + n));
    if (seen.find(ABoundary) != std::string_view::npos) return true;
    // With a 10-character boundary the overlap is 9: after each read, the last 9 bytes seen, or
    // fewer in a short file, move to the front for the next read.
    kept = std::min<int64_t>(overlap, kept + n);
    std::copy(seen.end() - kept, seen.end(), piece.begin());
  }
}

bool TIdMultiPartFormDataStream::AnyPartContains(const std::string& ABoundary) const {
  return std::any_of(FParts.begin(), FParts.end(), [&ABoundary](const Part& APart) {
    return APart.Head.find(ABoundary) != std::string::npos || Contains(APart.Content, ABoundary);
  });
}

// Earlier parts were already checked against the current boundary when it was chosen, so only the
// newest needs the scan unless the boundary changes.
void TIdMultiPartFormDataStream::SettleBoundary() {
  // The newest part is checked against the boundary in use; a random one
  // found there is replaced, and its replacement checked against all.
  const Part& newest = FParts.back();
  const std::string boundary = ToUtf8(FBoundary);
  if (newest.Head.find(boundary) == std::string::npos && !Contains(newest.Content, boundary)) {
    return;
  }
  if (!FRandomBoundary) throw EIdException(RSInvalidMultipartBoundary);
  // Draws until a boundary occurs in no head and no content of any part.
  do {
    FBoundary = RandomBoundary();
  } while (AnyPartContains(ToUtf8(FBoundary)));
}

void TIdMultiPartFormDataStream::Rebuild() {
  const std::string boundary = ToUtf8(FBoundary);
  FSegments.clear();
  std::string pending;
  for (const Part& part : FParts) {
    // Each part is laid out as "--boundary", CRLF, its head, its content and a CRLF; the body
    // closes with "--boundary--" and a CRLF.
    pending += "--" + boundary + "\r\n" + part.Head;
    if (part.Content.FilePath.empty()) {
      pending += part.Content.Bytes;
    } else {
      // Text gathered so far becomes its own segment, so each file segment sits between two text
      // segments.
      FSegments.push_back(Segment{std::move(pending), {}, 0});
      FSegments.push_back(part.Content);
      pending.clear();
    }
    pending += "\r\n";
  }
  pending += "--" + boundary + "--\r\n";
  FSegments.push_back(Segment{std::move(pending), {}, 0});
  FSize = 0;
  for (Segment& segment : FSegments) {
    // Text segments get their length from their bytes; file segments keep the size taken when the
    // file was added.
    if (segment.FilePath.empty()) segment.Length = static_cast<int64_t>(segment.Bytes.size());
    FSize += segment.Length;
  }
  FPosition = 0;
  FOpenFile.reset();
  FOpenPath.clear();
}

int64_t TIdMultiPartFormDataStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  int64_t start = 0;
  // Offsets are summed from the first segment. With segment lengths 100, 500 and 20 and position
  // 550, the first is skipped and the copy starts 450 bytes into the second.
  for (const Segment& segment : FSegments) {
    if (done >= count) break;
    const int64_t end = start + segment.Length;
    if (FPosition < end) {
      const int64_t offset = FPosition - start;
      const int64_t want = std::min(count - done, segment.Length - offset);
      if (segment.FilePath.empty()) {
        std::copy_n(segment.Bytes.data() + offset, want, out + done);
      } else {
        ReadFile(segment, offset, out + done, want);
      }
      done += want;
      FPosition += want;
    }
    start = end;
  }
  return done;
}

// The file must still hold the bytes it had when it was added: a file cut
// meanwhile would leave the body shorter than announced.
int64_t TIdMultiPartFormDataStream::ReadFile(const Segment& ASegment, int64_t AOffset,
                                             uint8_t* ABuffer, int64_t ACount) {
  // The stream is reused while reads stay in the same file; a different path closes it and opens
  // the new file.
  if (!FOpenFile || FOpenPath != ASegment.FilePath) {
    FOpenFile.reset();
    FOpenFile =
        std::make_unique<TFileStream>(FromUtf8(ASegment.FilePath), fmOpenRead | fmShareDenyWrite);
    FOpenPath = ASegment.FilePath;
  }
  FOpenFile->SetPosition(AOffset);
  FOpenFile->ReadBuffer(ABuffer, ACount);
  return ACount;
}

int64_t TIdMultiPartFormDataStream::Write(const void*, int64_t) {
  throw EStreamError(u"A multipart form is built by its Add operations");
}

int64_t TIdMultiPartFormDataStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : FSize;
  // Any target outside 0 to FSize is clamped, so seeking past the end lands at the end.
  FPosition = std::clamp<int64_t>(base + offset, 0, FSize);
  return FPosition;
}

void TIdMultiPartFormDataStream::SetSize(int64_t) {
  throw EStreamError(u"A multipart form is built by its Add operations");
}

}  // namespace wb
