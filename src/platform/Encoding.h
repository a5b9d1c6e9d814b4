// Text encodings: conversion between UTF-16 text and bytes in a given
// character set. ASCII, UTF-8 and UTF-16 are converted by hand; every other
// Windows code page goes through the C library's iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace wb {

// A code page that has no converter, or a conversion that cannot be done.
class WIREBENCH_EXPORT EEncodingError : public Exception {
 public:
  using Exception::Exception;
};

// Base of every encoding. The counted primitives (GetByteCount .. GetPreamble)
// are the virtual operations an encoding supplies; the whole-buffer helpers
// below them are built on the primitives unless a subclass converts in one
// pass (EncodeAll/DecodeAll).
//
// Encodings hold no mutable state, so one object may be used from several
// threads at once.
class WIREBENCH_EXPORT TEncoding {
 public:
  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;
  virtual ~TEncoding();

  // Number of bytes the first charCount characters encode to.
  virtual int GetByteCount(const Char* chars, int charCount) const = 0;
  // Encodes up to charCount characters into at most byteCount bytes; returns
  // the number of bytes written.
  virtual int GetBytes(const Char* chars, int charCount, uint8_t* bytes, int byteCount) const = 0;
  // Number of UTF-16 code units that byteCount bytes decode to.
  virtual int GetCharCount(const uint8_t* bytes, int byteCount) const = 0;
  // Decodes byteCount bytes into at most charCount code units; returns the
  // number of code units written.
  virtual int GetChars(const uint8_t* bytes, int byteCount, Char* chars, int charCount) const = 0;

  virtual int GetCodePage() const { return FCodePage; }
  virtual String EncodingName() const { return FEncodingName; }
  virtual std::unique_ptr<TEncoding> Clone() const = 0;

  virtual int GetMaxByteCount(int charCount) const = 0;
  virtual int GetMaxCharCount(int byteCount) const = 0;
  // The byte-order mark this encoding would write. Decoding never strips it.
  virtual TBytes GetPreamble() const = 0;

  // Whole-buffer conveniences.
  TBytes GetBytes(StringView text) const;
  int GetByteCount(StringView text) const;
  String GetString(const TBytes& bytes) const;
  // Decodes count bytes from index (0-based); the run is clamped to the array.
  String GetString(const TBytes& bytes, int index, int count) const;
  String GetString(const uint8_t* bytes, size_t count) const;
  // The same into text the caller keeps: an encoding that can decodes into
  // its storage, so a reused string is not allocated again.
  void GetString(const uint8_t* bytes, size_t count, String& out) const;
  int GetCharCount(const TBytes& bytes) const;

  // The process-wide standard encodings: created on first use, owned by the
  // platform, never freed by callers.
  static TEncoding* ASCII();             // code page 20127
  static TEncoding* UTF7();              // code page 65000
  static TEncoding* UTF8();              // code page 65001, strict
  static TEncoding* Unicode();           // code page 1200, UTF-16 little-endian
  static TEncoding* BigEndianUnicode();  // code page 1201
  static TEncoding* Default();           // the system ANSI code page (see GetACP)
  static bool IsStandardEncoding(const TEncoding* encoding);

  // A new encoding for a Windows code page, owned by the caller. Raises
  // EEncodingError when the code page has no converter here.
  static std::unique_ptr<TEncoding> GetEncoding(int codePage);

 protected:
  TEncoding(int codePage, String encodingName);

  // One-pass conversions; the defaults go through the counted primitives.
  virtual TBytes EncodeAll(const Char* chars, size_t charCount) const;
  virtual String DecodeAll(const uint8_t* bytes, size_t byteCount) const;
  // Decodes into out, replacing what it held; the default assigns DecodeAll.
  virtual void DecodeInto(const uint8_t* bytes, size_t byteCount, String& out) const;

 private:
  int FCodePage;
  String FEncodingName;
};

// The code page of the system ANSI encoding: WIREBENCH_ANSI_CODEPAGE when it
// holds a number, else the user's locale (C locale: 1252, a UTF-8 locale:
// 65001, another codeset: its Windows code page, 1252 when it has none).
WIREBENCH_EXPORT int GetACP();

// Decodes UTF-8 and replaces each malformed sequence with U+FFFD instead of
// failing the whole text (the ANSI encoding of a UTF-8 locale behaves so).
WIREBENCH_EXPORT std::unique_ptr<TEncoding> CreateLenientUTF8Encoding();

// The iconv name used for a Windows code page, or nullptr when there is
// none (the code pages converted by hand have none either).
const char* IconvNameForCodePage(int codePage);

}  // namespace wb
