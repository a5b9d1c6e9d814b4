#include "http/IdHTTPInternal.h"

#include "platform/AsciiText.h"

namespace wb::httpdetail {

int32_t ParsePortText(StringView AText) {
  if (AText.empty() || AText.size() > 5) return -1;
  int32_t value = 0;
  for (Char c : AText) {
    if (!IsAsciiDigit(c)) return -1;
    value = value * 10 + (c - u'0');
  }
  return (value >= 1 && value <= 65535) ? value : -1;
}

namespace {

void AppendPercent(String& AOut, uint8_t AByte) {
  static constexpr char16_t hex[] = u"0123456789ABCDEF";
  AOut += u'%';
  AOut += hex[AByte >> 4];
  AOut += hex[AByte & 0x0F];
}

// The UTF-8 bytes of one code point (a lone surrogate becomes U+FFFD).
void AppendUtf8Escaped(String& AOut, char32_t ACode) {
  if (ACode < 0x80) {
    AppendPercent(AOut, static_cast<uint8_t>(ACode));
  } else if (ACode < 0x800) {
    AppendPercent(AOut, static_cast<uint8_t>(0xC0 | (ACode >> 6)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AppendPercent(AOut, static_cast<uint8_t>(0xE0 | (ACode >> 12)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | ((ACode >> 6) & 0x3F)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | (ACode & 0x3F)));
  } else {
    AppendPercent(AOut, static_cast<uint8_t>(0xF0 | (ACode >> 18)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | ((ACode >> 12) & 0x3F)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | ((ACode >> 6) & 0x3F)));
    AppendPercent(AOut, static_cast<uint8_t>(0x80 | (ACode & 0x3F)));
  }
}

}  // namespace

String EncodeRequestTarget(StringView AText) {
  String out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const Char c = AText[i];
    if (!IsControlOrSpace(c) && c < 0x7F) {
      out += c;
      continue;
    }
    char32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8Escaped(out, code);
  }
  return out;
}

bool HasUnsafeHostChar(StringView AText) {
  for (Char c : AText) {
    if (IsControlOrSpace(c) || c >= 0x7F) return true;
  }
  return false;
}

}  // namespace wb::httpdetail
