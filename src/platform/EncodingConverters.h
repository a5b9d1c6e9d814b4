// The concrete encodings behind TEncoding. Callers use TEncoding's standard
// instances and GetEncoding; these classes are exposed for the platform's own
// units and tests.
#pragma once

#include <memory>
#include <string_view>

#include "platform/Encoding.h"

namespace wb {

// An encoding that converts whole buffers in one pass; the counted
// primitives convert everything and report or copy what fits.
class TWholeBufferEncoding : public TEncoding {
 public:
  using TEncoding::GetByteCount;
  using TEncoding::GetBytes;
  using TEncoding::GetCharCount;

  int GetByteCount(const Char* chars, int charCount) const override;
  int GetBytes(const Char* chars, int charCount, uint8_t* bytes, int byteCount) const override;
  int GetCharCount(const uint8_t* bytes, int byteCount) const override;
  int GetChars(const uint8_t* bytes, int byteCount, Char* chars, int charCount) const override;

 protected:
  using TEncoding::TEncoding;
  TBytes EncodeAll(const Char* chars, size_t charCount) const override = 0;
  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override = 0;
};

// US-ASCII: code units above 0x7F encode to "?", bytes above 0x7F decode to
// "?".
class TASCIIEncoding : public TWholeBufferEncoding {
 public:
  TASCIIEncoding();
  std::unique_ptr<TEncoding> Clone() const override;
  int GetMaxByteCount(int charCount) const override { return charCount; }
  int GetMaxCharCount(int byteCount) const override { return byteCount; }
  TBytes GetPreamble() const override { return {}; }

 protected:
  TBytes EncodeAll(const Char* chars, size_t charCount) const override;
  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override;
};

// UTF-8. Strict: bytes that are not well-formed UTF-8 decode to empty text.
// Lenient: each malformed byte decodes to U+FFFD. Encoding writes an unpaired
// surrogate as U+FFFD.
class TUTF8Encoding : public TWholeBufferEncoding {
 public:
  explicit TUTF8Encoding(bool strict);
  bool Strict() const { return FStrict; }
  std::unique_ptr<TEncoding> Clone() const override;
  int GetMaxByteCount(int charCount) const override { return (charCount + 1) * 3; }
  int GetMaxCharCount(int byteCount) const override { return byteCount + 1; }
  TBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }

 protected:
  TBytes EncodeAll(const Char* chars, size_t charCount) const override;
  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override;

 private:
  bool FStrict;
};

// UTF-16, little- or big-endian.
class TUTF16Encoding : public TWholeBufferEncoding {
 public:
  explicit TUTF16Encoding(bool bigEndian);
  std::unique_ptr<TEncoding> Clone() const override;
  int GetMaxByteCount(int charCount) const override { return (charCount + 1) * 2; }
  int GetMaxCharCount(int byteCount) const override { return byteCount / 2 + 1; }
  TBytes GetPreamble() const override;

 protected:
  TBytes EncodeAll(const Char* chars, size_t charCount) const override;
  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override;

 private:
  bool FBigEndian;
};

// Any other code page, through iconv. Raises EEncodingError when the code
// page has no iconv name or iconv cannot open it in both directions.
std::unique_ptr<TEncoding> CreateIconvEncoding(int codePage);

// The ANSI encoding for a code page: lenient UTF-8 for 65001; else the code
// page, then 1252, then ASCII, whichever can be created first.
std::unique_ptr<TEncoding> CreateAnsiEncoding(int codePage);

// The Windows code page for a C library codeset name (nl_langinfo CODESET):
// "ANSI_X3.4-1968" (the C locale) gives 1252, "UTF-8" 65001; a codeset with
// no Windows counterpart gives 1252.
int CodePageForCodeset(std::string_view codeset);

}  // namespace wb
