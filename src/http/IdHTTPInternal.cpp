/*
 * Text helpers for request targets and redirects: port checks, UTF-8 percent-encoding of request
 * targets and Location values, and splitting a URI reference into scheme, authority, path and
 * query. Relative paths are merged with a base path and have dot segments removed. TUrlMemo caches
 * the last split and the last parse by exact text, so repeating a URL reuses the earlier result.
 */
#include "http/IdHTTPInternal.h"

#include <cstring>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/Encoding.h"

namespace wb::httpdetail {

int32_t ParsePortText(StringView AText) {
  // Five digits at most keeps the value below 100000, so it cannot overflow; "08080" gives 8080,
  // while "0" and "65536" give -1.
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
  // U+00E9 takes the two-byte branch, 0xC0|3 and 0x80|0x29, giving "%C3%A9"; a code below 0x80 is
  // escaped as its single byte.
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
  EncodeRequestTarget(AText, out);
  return out;
}

void EncodeRequestTarget(StringView AText, String& out) {
  out.clear();
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const Char c = AText[i];
    // Printable ASCII, "%" included, passes unchanged; a space becomes "%20" and DEL becomes
    // "%7F".
    if (!IsControlOrSpace(c) && c < 0x7F) {
      out += c;
      continue;
    }
    char32_t code = c;
    // A high surrogate followed by a low one forms one code point and consumes both units: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8Escaped(out, code);
  }
}

bool HasUnsafeHostChar(StringView AText) {
  for (Char c : AText) {
    if (IsControlOrSpace(c) || c >= 0x7F) return true;
  }
  return false;
}

namespace {

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )     (RFC 3986, 3.1)
// The length of the scheme that ends at the first ":", 0 when there is none.
bool IsAsciiLetter(Char c) {
  return AsciiLower(c) >= u'a' && AsciiLower(c) <= u'z';
}

size_t SchemeLength(StringView AText) {
  const size_t colon = AText.find(u':');
  if (colon == StringView::npos || colon == 0 || !IsAsciiLetter(AText[0])) return 0;
  for (size_t i = 1; i < colon; ++i) {
    const Char c = AText[i];
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return 0;
  }
  return colon;
}

bool StartsWith(StringView AText, StringView APrefix) {
  return AText.substr(0, APrefix.size()) == APrefix;
}

// Drops the last segment of AOut and its "/" (everything when it has none).
void DropLastSegment(String& AOut) {
  const size_t slash = AOut.rfind(u'/');
  AOut.resize(slash == String::npos ? 0 : slash);
}

}  // namespace

TUriReference SplitUriReference(StringView AText) {
  TUriReference ref;
  // The fragment is cut first, so a "#" inside it can neither end a scheme nor start a query.
  StringView text = AText.substr(0, AText.find(u'#'));
  const size_t schemeLength = SchemeLength(text);
  if (schemeLength > 0) {
    ref.Scheme = String(text.substr(0, schemeLength));
    if (StartsWith(text.substr(schemeLength + 1), u"//")) {
      ref.HasAuthority = true;
      ref.Text = String(text);
      return ref;
    }
    text = text.substr(schemeLength + 1);
  }
  if (StartsWith(text, u"//")) {
    ref.HasAuthority = true;
    ref.Text = String(text);
    return ref;
  }
  // Without an authority the query is split off at the first "?": "docs/a?x=1" gives path "docs/a"
  // and query "x=1".
  const size_t question = text.find(u'?');
  if (question != StringView::npos) {
    ref.HasQuery = true;
    ref.Query = String(text.substr(question + 1));
    text = text.substr(0, question);
  }
  ref.Text = String(text);
  for (Char& c : ref.Text) {
    if (c == u'\\') c = u'/';
  }
  return ref;
}

namespace {

// Equal texts, compared as bytes (the character traits compare one unit at
// a time).
bool SameUnits(const String& a, const String& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Char)) == 0;
}

}  // namespace

const TUriReference& TUrlMemo::Split(const String& AUrl) {
  // An empty stored text always forces a new split, so the default FSplit is never returned.
  if (!SameUnits(AUrl, FSplitText) || FSplitText.empty()) {
    TUriReference ref = SplitUriReference(AUrl);
    FSplitText = AUrl;
    FSplit = std::move(ref);
  }
  return FSplit;
}

const TUrlMemo::TParsed& TUrlMemo::Parse(const String& AText) {
  if (!SameUnits(AText, FParsedText) || FParsedText.empty()) {
    TParsed parsed{TIdURI(AText), String()};
    parsed.Path = RemoveDotSegments(parsed.Parts.Path() + parsed.Parts.Document());
    FParsedText = AText;
    FParsed = std::move(parsed);
  }
  return FParsed;
}

const String& TUrlMemo::RequestTarget(const TIdURI& AURI) {
  // The returned reference points into storage reused by the next call, so it is valid only until
  // then.
  FTargetText.clear();
  AURI.AppendPathAndParams(FTargetText);
  EncodeRequestTarget(FTargetText, FTarget);
  return FTarget;
}

String RemoveDotSegments(StringView APath) {
  String out;
  StringView in = APath;
  // Each pass strips one prefix: "/a/b/../c/./d" becomes "/a/c/d", since "/../" drops "/b" from
  // the output and "/./" is reduced to "/".
  while (!in.empty()) {
    if (StartsWith(in, u"../")) {
      in.remove_prefix(3);
    } else if (StartsWith(in, u"./") || StartsWith(in, u"/./")) {
      in.remove_prefix(2);
    } else if (in == u"/.") {
      out += u'/';
      break;
    } else if (StartsWith(in, u"/../")) {
      in.remove_prefix(3);
      DropLastSegment(out);
    } else if (in == u"/..") {
      DropLastSegment(out);
      out += u'/';
      break;
    } else if (in == u"." || in == u"..") {
      break;
    } else {
      const size_t end = in.find(u'/', 1);
      const StringView segment = in.substr(0, end);
      out += segment;
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

String MergeReferencePath(StringView ABasePath, StringView ARefPath) {
  if (StartsWith(ARefPath, u"/")) return RemoveDotSegments(ARefPath);
  const size_t slash = ABasePath.rfind(u'/');
  // Everything after the base's last "/" is replaced: base "/dir/page.html" with "img/x.png" gives
  // "/dir/img/x.png"; a base with no "/" gives "/img/x.png".
  String merged = slash == StringView::npos ? String(u"/") : String(ABasePath.substr(0, slash + 1));
  merged += ARefPath;
  return RemoveDotSegments(merged);
}

String LocationFromHeadText(StringView AText) {
  bool high = false;
  for (Char c : AText) {
    // A character above 0xFF means the text is not 8-bit, so it is returned unchanged, as pure
    // ASCII is.
    if (c > 0xFF) return String(AText);
    high = high || c >= 0x80;
  }
  if (!high) return String(AText);
  TBytes bytes(AText.begin(), AText.end());
  const String decoded = TEncoding::UTF8()->GetString(bytes);
  // When UTF-8 decoding gives empty text, each byte at or above 0x80 is percent-encoded instead,
  // so 0xE9 becomes "%E9".
  if (!decoded.empty()) return decoded;
  String out;
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out += static_cast<Char>(b);
    } else {
      AppendPercent(out, b);
    }
  }
  return out;
}

}  // namespace wb::httpdetail
