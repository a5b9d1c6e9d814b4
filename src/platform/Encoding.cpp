/*
 * Converts between UTF-16 text and bytes in a code page. The base TEncoding builds its
 * whole-buffer helpers on the counted primitives: it counts first, then writes, then trims to what
 * was written. TWholeBufferEncoding works the other way round. Its subclasses convert a whole
 * buffer in EncodeAll/DecodeAll, and the counted primitives run that full conversion and copy out
 * a prefix. ASCII, UTF-8 and UTF-16 are converted here; every other code page is passed to
 * CreateIconvEncoding. The standard encodings are function-local statics, built on first use and
 * kept until the program exits.
 */
#include "platform/Encoding.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/EncodingConverters.h"
#include "platform/Messages.h"

namespace wb {

TEncoding::TEncoding(int codePage, String encodingName)
    : FCodePage(codePage), FEncodingName(std::move(encodingName)) {}

TEncoding::~TEncoding() = default;

namespace {

// The counted primitives take int sizes, so a buffer longer than INT_MAX raises EEncodingError
// instead of wrapping to a negative count.
int CheckedLength(size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw EEncodingError(RSTextTooLargeToConvert);
  return static_cast<int>(length);
}

}  // namespace

// A negative count is clamped to an empty buffer. Resizing to the written count drops unused
// trailing zeros when GetBytes writes fewer bytes than GetByteCount predicted.
TBytes TEncoding::EncodeAll(const Char* chars, size_t charCount) const {
  const int count = CheckedLength(charCount);
  TBytes out(static_cast<size_t>(std::max(0, GetByteCount(chars, count))));
  const int written = GetBytes(chars, count, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(std::max(0, written)));
  return out;
}

String TEncoding::DecodeAll(const uint8_t* bytes, size_t byteCount) const {
  const int count = CheckedLength(byteCount);
  String out(static_cast<size_t>(std::max(0, GetCharCount(bytes, count))), Char(0));
  const int written = GetChars(bytes, count, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(std::max(0, written)));
  return out;
}

TBytes TEncoding::GetBytes(StringView text) const {
  return EncodeAll(text.data(), text.size());
}

int TEncoding::GetByteCount(StringView text) const {
  return GetByteCount(text.data(), CheckedLength(text.size()));
}

String TEncoding::GetString(const TBytes& bytes) const {
  return DecodeAll(bytes.data(), bytes.size());
}

String TEncoding::GetString(const TBytes& bytes, int index, int count) const {
  // Out-of-range requests give empty text instead of raising. Otherwise the run is clamped to the
  // array: with 10 bytes, index 8 and count 5, only 2 bytes are decoded.
  if (index < 0 || count <= 0 || static_cast<size_t>(index) >= bytes.size()) return String();
  const size_t run =
      std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(index));
  return DecodeAll(bytes.data() + index, run);
}

String TEncoding::GetString(const uint8_t* bytes, size_t count) const {
  // With a zero count the pointer is never read, so a null pointer with count 0 is accepted.
  if (count == 0) return String();
  return DecodeAll(bytes, count);
}

void TEncoding::GetString(const uint8_t* bytes, size_t count, String& out) const {
  if (count == 0) {
    out.clear();
    return;
  }
  DecodeInto(bytes, count, out);
}

// The default always builds a new string and assigns it. Only an override can reuse out's storage.
void TEncoding::DecodeInto(const uint8_t* bytes, size_t byteCount, String& out) const {
  out = DecodeAll(bytes, byteCount);
}

int TEncoding::GetCharCount(const TBytes& bytes) const {
  return GetCharCount(bytes.data(), CheckedLength(bytes.size()));
}

// ---- Encodings converted in one pass ------------------------------------

int TWholeBufferEncoding::GetByteCount(const Char* chars, int charCount) const {
  // Counting costs a full conversion, because the size is measured from the converted result.
  if (charCount <= 0) return 0;
  return CheckedLength(EncodeAll(chars, static_cast<size_t>(charCount)).size());
}

int TWholeBufferEncoding::GetBytes(const Char* chars, int charCount, uint8_t* bytes,
                                   int byteCount) const {
  if (charCount <= 0 || byteCount <= 0) return 0;
  // The copy is cut at byteCount bytes with no regard to character boundaries.
  const TBytes all = EncodeAll(chars, static_cast<size_t>(charCount));
  const size_t n = std::min(all.size(), static_cast<size_t>(byteCount));
  if (n > 0) std::memcpy(bytes, all.data(), n);
  return static_cast<int>(n);
}

int TWholeBufferEncoding::GetCharCount(const uint8_t* bytes, int byteCount) const {
  if (byteCount <= 0) return 0;
  return CheckedLength(DecodeAll(bytes, static_cast<size_t>(byteCount)).size());
}

int TWholeBufferEncoding::GetChars(const uint8_t* bytes, int byteCount, Char* chars,
                                   int charCount) const {
  if (byteCount <= 0 || charCount <= 0) return 0;
  const String all = DecodeAll(bytes, static_cast<size_t>(byteCount));
  const size_t n = std::min(all.size(), static_cast<size_t>(charCount));
  std::copy_n(all.data(), n, chars);
  return static_cast<int>(n);
}

// ---- ASCII -----------------------------------------------------------------

TASCIIEncoding::TASCIIEncoding() : TWholeBufferEncoding(20127, u"US-ASCII") {}

TBytes TASCIIEncoding::EncodeAll(const Char* chars, size_t charCount) const {
  TBytes out(charCount);
  for (size_t i = 0; i < charCount; ++i) {
    // Each code unit gives exactly one byte. Anything from 0x80 up, each half of a surrogate pair
    // included, becomes '?', so the byte count always equals the character count.
    out[i] = chars[i] < 0x80 ? static_cast<uint8_t>(chars[i]) : uint8_t('?');
  }
  return out;
}

String TASCIIEncoding::DecodeAll(const uint8_t* bytes, size_t byteCount) const {
  String out(byteCount, Char(0));
  // Bytes 0x80 and above map to '?', so decoding never fails and yields one code unit per byte.
  for (size_t i = 0; i < byteCount; ++i) out[i] = bytes[i] < 0x80 ? Char(bytes[i]) : Char(u'?');
  return out;
}

std::unique_ptr<TEncoding> TASCIIEncoding::Clone() const {
  return std::make_unique<TASCIIEncoding>();
}

// ---- UTF-8 -------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when it is
// malformed (overlong, surrogate, beyond U+10FFFF, truncated, stray byte).
size_t WellFormedUtf8Length(const uint8_t* bytes, size_t count, size_t i) {
  // The lead byte fixes the sequence length and the allowed range of the second byte. For example,
  // E0 accepts only A0..BF next, so E0 80 80 is rejected. Later bytes need only the 10xxxxxx
  // pattern.
  const uint8_t b0 = bytes[i];
  if (b0 < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2. A
  // continuation byte used as a lead, or F5..FF, falls to the else branch and returns 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // The length is checked before any following byte is read, so a sequence cut off at the end
  // reads nothing past count.
  if (count - i < len) return 0;
  if (bytes[i + 1] < lo || bytes[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool IsWellFormedUtf8(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count;) {
    const size_t len = WellFormedUtf8Length(bytes, count, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view AsChars(const uint8_t* bytes, size_t count) {
  return std::string_view(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

TUTF8Encoding::TUTF8Encoding(bool strict)
    : TWholeBufferEncoding(65001, u"UTF-8"), FStrict(strict) {}

TBytes TUTF8Encoding::EncodeAll(const Char* chars, size_t charCount) const {
  // An unpaired surrogate is written as U+FFFD.
  const std::string utf8 = ToUtf8(StringView(chars, charCount));
  return TBytes(utf8.begin(), utf8.end());
}

String TUTF8Encoding::DecodeAll(const uint8_t* bytes, size_t byteCount) const {
  // A strict decoder returns empty text for the whole buffer when any sequence is malformed, so
  // the result cannot be told apart from decoding empty input.
  if (FStrict && !IsWellFormedUtf8(bytes, byteCount)) return String();
  return FromUtf8(AsChars(bytes, byteCount));
}

std::unique_ptr<TEncoding> TUTF8Encoding::Clone() const {
  return std::make_unique<TUTF8Encoding>(FStrict);
}

std::unique_ptr<TEncoding> CreateLenientUTF8Encoding() {
  return std::make_unique<TUTF8Encoding>(false);
}

// ---- UTF-16 ------------------------------------------------------------

TUTF16Encoding::TUTF16Encoding(bool bigEndian)
    : TWholeBufferEncoding(bigEndian ? 1201 : 1200,
                           bigEndian ? u"Unicode (Big-Endian)" : u"Unicode"),
      FBigEndian(bigEndian) {}

TBytes TUTF16Encoding::EncodeAll(const Char* chars, size_t charCount) const {
  // Each code unit becomes two bytes in the chosen order. For example, U+00E9 is written E9 00
  // little-endian and 00 E9 big-endian.
  TBytes out(charCount * 2);
  for (size_t i = 0; i < charCount; ++i) {
    const auto hi = static_cast<uint8_t>(chars[i] >> 8);
    const auto lo = static_cast<uint8_t>(chars[i] & 0xFF);
    out[2 * i] = FBigEndian ? hi : lo;
    out[2 * i + 1] = FBigEndian ? lo : hi;
  }
  return out;
}

String TUTF16Encoding::DecodeAll(const uint8_t* bytes, size_t byteCount) const {
  // A trailing odd byte is not a whole code unit and is dropped.
  String out(byteCount / 2, Char(0));
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t first = bytes[2 * i];
    const uint8_t second = bytes[2 * i + 1];
    // For little-endian, the bytes 41 00 become 0x0041; big-endian reads the same pair as 0x4100.
    out[i] = FBigEndian ? Char((first << 8) | second) : Char((second << 8) | first);
  }
  return out;
}

std::unique_ptr<TEncoding> TUTF16Encoding::Clone() const {
  return std::make_unique<TUTF16Encoding>(FBigEndian);
}

TBytes TUTF16Encoding::GetPreamble() const {
  return FBigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE};
}

// ---- Standard encodings and creation by code page ----------------------

TEncoding* TEncoding::ASCII() {
  // The C++ language makes the initialisation of a local static happen once, even when several
  // threads call at the same time.
  static const std::unique_ptr<TEncoding> instance = std::make_unique<TASCIIEncoding>();
  return instance.get();
}

TEncoding* TEncoding::UTF7() {
  // Code page 65000 goes to the iconv branch of GetEncoding. If that raises, the static stays
  // uninitialised, and the next call tries again and raises again.
  static const std::unique_ptr<TEncoding> instance = GetEncoding(65000);
  return instance.get();
}

TEncoding* TEncoding::UTF8() {
  // This is the strict decoder. Default on a UTF-8 locale is the separate lenient one, so the two
  // are different objects.
  static const std::unique_ptr<TEncoding> instance = std::make_unique<TUTF8Encoding>(true);
  return instance.get();
}

TEncoding* TEncoding::Unicode() {
  static const std::unique_ptr<TEncoding> instance = std::make_unique<TUTF16Encoding>(false);
  return instance.get();
}

TEncoding* TEncoding::BigEndianUnicode() {
  static const std::unique_ptr<TEncoding> instance = std::make_unique<TUTF16Encoding>(true);
  return instance.get();
}

TEncoding* TEncoding::Default() {
  static const std::unique_ptr<TEncoding> instance = CreateAnsiEncoding(GetACP());
  return instance.get();
}

// Identity is by pointer: a Clone, or a GetEncoding result for the same code page, is not a
// standard encoding. UTF7 is checked last inside try because creating it can raise.
bool TEncoding::IsStandardEncoding(const TEncoding* encoding) {
  if (encoding == nullptr) return false;
  if (encoding == ASCII() || encoding == UTF8() || encoding == Unicode() ||
      encoding == BigEndianUnicode() || encoding == Default()) {
    return true;
  }
  try {
    return encoding == UTF7();
  } catch (const EEncodingError&) {
    return false;
  }
}

// Only these four code pages are built directly. Any other number, including 65000, depends on
// what CreateIconvEncoding supports.
std::unique_ptr<TEncoding> TEncoding::GetEncoding(int codePage) {
  switch (codePage) {
    case 1200:
      return std::make_unique<TUTF16Encoding>(false);
    case 1201:
      return std::make_unique<TUTF16Encoding>(true);
    case 20127:
      return std::make_unique<TASCIIEncoding>();
    case 65001:
      return std::make_unique<TUTF8Encoding>(true);
    default:
      return CreateIconvEncoding(codePage);
  }
}

std::unique_ptr<TEncoding> CreateAnsiEncoding(int codePage) {
  // The ANSI code page decodes leniently: a UTF-8 locale shows bad bytes as
  // U+FFFD instead of losing the whole text.
  if (codePage == 65001) return CreateLenientUTF8Encoding();
  // Candidates are tried in turn, and ASCII is used when neither has a converter. For example, a
  // code page without a converter falls back to 1252, and if 1252 is also missing, to ASCII.
  for (const int candidate : {codePage, 1252}) {
    try {
      return TEncoding::GetEncoding(candidate);
    } catch (const EEncodingError&) {
      // try the next candidate
    }
  }
  return std::make_unique<TASCIIEncoding>();
}

}  // namespace wb
