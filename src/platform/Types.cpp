/*
 * Converts text between UTF-16 and UTF-8 without ever failing: ToUtf8 pairs surrogates into code
 * points and FromUtf8 decodes one sequence at a time, and both put U+FFFD where the input cannot
 * be read. The private helpers encode a single code point into the output string.
 */
#include "platform/Types.h"

namespace wb {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Picks the byte count from the code point's range; for example, U+00E9 gives 0xC3 then 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points above U+FFFF become a surrogate pair; for example, U+1F600 minus 0x10000 is 0xF600,
// which gives 0xD83D and then 0xDE00.
void AppendUtf16(String& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<Char>(c);
  } else {
    c -= 0x10000;
    out += static_cast<Char>(0xD800 + (c >> 10));
    out += static_cast<Char>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is
// malformed (overlong, surrogate, beyond U+10FFFF, truncated).
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // Both a lone continuation byte (10xxxxxx) and a lead byte of 0xF8 or above are rejected here.
    return 0;
  }
  // The caller keeps i below size, so this subtraction cannot wrap around.
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The min check rejects overlong forms; for example, C0 80 builds c = 0, which is below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

}  // namespace

std::string ToUtf8(StringView text) {
  std::string out;
  // The input size is only a lower bound, since a character can take up to three bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate is joined only when a low surrogate follows it right away.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

String FromUtf8(std::string_view text) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t len = DecodeUtf8(text, i, c);
    if (len == 0) {
      AppendUtf16(out, kReplacement);
      // Only one byte is skipped, so the bytes after a bad lead are decoded again on their own.
      // For example, E9 followed by a space gives one U+FFFD and then the space.
      ++i;
    } else {
      AppendUtf16(out, c);
      i += len;
    }
  }
  return out;
}

}  // namespace wb
