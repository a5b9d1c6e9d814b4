#include "http/IdURI.h"

#include <algorithm>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/Messages.h"
#include "platform/AsciiText.h"
#include "platform/Encoding.h"

namespace wb {

namespace {

// Characters that are always escaped, whatever their code.
constexpr StringView kParamsReserved = u"*<>#%\"{}|\\^[]`";
constexpr StringView kPathReserved = u"*<>#%\"{}|\\^[]`+";

constexpr size_t npos = String::npos;

bool IsSlash(Char c) {
  return c == u'/' || c == u'\\';
}

// Splits AText at the first ADelim: the part before it is returned and
// AText keeps the part after it (empty when there is no ADelim, the whole text
// being returned).
String SplitFirst(String& AText, Char ADelim) {
  const size_t at = AText.find(ADelim);
  String head = AText.substr(0, at);
  AText = at == npos ? String() : AText.substr(at + 1);
  return head;
}

// Position of the "://" that ends a scheme. A "://" after the first "/",
// "?" or "#" belongs to a path or a query ("/login?next=http://x/"), not to
// a scheme, so the text is then a relative reference.
size_t SchemeEnd(const String& s) {
  const size_t at = s.find(u"://");
  if (at == npos) return npos;
  const size_t stop = s.find_first_of(u"/?#");
  return stop < at ? npos : at;
}

bool IsDigits(StringView AText) {
  return std::all_of(AText.begin(), AText.end(), IsDecimalDigit);
}

// A zone after an IPv6 address ("fe80::1%25eth0") is made of unreserved
// characters and percent escapes.
bool IsZoneChar(Char c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDecimalDigit(c) ||
         StringView(u"-._~%").find(c) != StringView::npos;
}

// The text between the brackets of a host: an IPv6 address, optionally
// followed by "%" and a zone.
bool IsIPv6Literal(StringView AText) {
  const size_t percent = AText.find(u'%');
  if (percent != StringView::npos) {
    const StringView zone = AText.substr(percent + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), IsZoneChar)) return false;
  }
  return !CanonicalIPv6Text(AText.substr(0, percent)).empty();
}

bool IsDefaultPort(const String& AProtocol, const String& APort) {
  return (SameTextNoCase(AProtocol, u"HTTP") && APort == u"80") ||
         (SameTextNoCase(AProtocol, u"HTTPS") && APort == u"443") ||
         (SameTextNoCase(AProtocol, u"FTP") && APort == u"21");
}

bool IsHighSurrogate(Char c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(Char c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Length of the character at i: 2 for a surrogate pair, else 1.
size_t CharLength(const String& s, size_t i) {
  return i + 1 < s.size() && IsHighSurrogate(s[i]) && IsLowSurrogate(s[i + 1]) ? 2 : 1;
}

void AppendPercentBytes(String& AOut, const TBytes& ABytes) {
  static constexpr Char kHex[] = u"0123456789ABCDEF";
  for (uint8_t b : ABytes) {
    AOut += u'%';
    AOut += kHex[b >> 4];
    AOut += kHex[b & 0x0F];
  }
}

String PercentEncode(const String& ASrc, TEncoding* AByteEncoding, StringView AReserved,
                     Char APlainMax) {
  TEncoding* encoding = ResolveTextEncoding(AByteEncoding, nullptr, tekUTF8);
  String result;
  result.reserve(ASrc.size());
  for (size_t i = 0; i < ASrc.size();) {
    const size_t len = CharLength(ASrc, i);
    const Char c = ASrc[i];
    if (len == 1 && c >= 33 && c <= APlainMax && AReserved.find(c) == StringView::npos) {
      result += c;
    } else {
      AppendPercentBytes(result, encoding->GetBytes(StringView(ASrc).substr(i, len)));
    }
    i += len;
  }
  return result;
}

// Reads exactly ACount hexadecimal digits at APos; -1 when any is missing
// or not a digit.
int ReadHex(const String& s, size_t APos, size_t ACount) {
  if (APos + ACount > s.size()) return -1;
  int value = 0;
  for (size_t k = 0; k < ACount; ++k) {
    const int digit = HexDigitValue(s[APos + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// "%uXXXX" at APos: the UTF-16 unit, or -1.
int ReadPercentU(const String& s, size_t APos) {
  if (APos + 1 >= s.size() || s[APos] != u'%' || (s[APos + 1] != u'u' && s[APos + 1] != u'U')) {
    return -1;
  }
  return ReadHex(s, APos + 2, 4);
}

void AppendBytes(TBytes& AOut, const TBytes& ABytes) {
  AOut.insert(AOut.end(), ABytes.begin(), ABytes.end());
}

// ".." as a whole segment at i: "..x" and "..." are names, not steps up.
bool IsDotDotSegment(const String& AWork, size_t i, const String& ADelim) {
  if (AWork.compare(i, 2, u"..") != 0) return false;
  return i + 2 == AWork.size() || AWork.compare(i + 2, ADelim.size(), ADelim) == 0;
}

}  // namespace

TIdURI::TIdURI(const String& AURI) {
  if (!AURI.empty()) SetURI(AURI);
}

void TIdURI::NormalizePath(String& APath) {
  const size_t colon = APath.find(u':');
  size_t i = 0;
  if (colon != npos) {
    i = colon + 1;
    if (colon + 2 < APath.size() && IsSlash(APath[colon + 1]) && IsSlash(APath[colon + 2])) {
      i = colon + 3;
    }
  }
  for (; i < APath.size(); ++i) {
    if (APath[i] == u'?' || APath[i] == u'#') break;
    if (APath[i] == u'\\') APath[i] = u'/';
  }
}

void TIdURI::SetURI(const String& AValue) {
  FURI = AValue;
  NormalizePath(FURI);
  String s = FURI;
  FDocument.clear();
  FProtocol.clear();
  Fpath.clear();
  FBookmark.clear();
  FParams.clear();
  ClearAuthority();

  const size_t schemeEnd = SchemeEnd(s);
  // A network-path reference ("//host/path") carries an authority and leaves
  // the scheme to the base; read as a path it would move the host into it.
  const bool hasAuthority = schemeEnd != npos || s.starts_with(u"//");
  if (schemeEnd != npos) {
    FProtocol = s.substr(0, schemeEnd);
    s.erase(0, schemeEnd + 3);
  } else if (hasAuthority) {
    s.erase(0, 2);
  }
  const bool hasQuery = SplitOffQuery(s);
  if (hasAuthority) {
    ParseAuthorityAndPath(s);
  } else {
    const size_t lastSlash = s.rfind(u'/');
    if (lastSlash != npos) {
      Fpath = s.substr(0, lastSlash + 1);
      s.erase(0, lastSlash + 1);
    }
  }
  SplitDocument(s, hasQuery);
}

// The query starts at the first "?", so a "#" after it stays in Params.
bool TIdURI::SplitOffQuery(String& s) {
  const size_t query = s.find(u'?');
  if (query == npos) return false;
  FParams = s.substr(query + 1);
  s.resize(query);
  return true;
}

// s is the last segment. A "#" in it comes before any "?" of the text, so
// that "?" and the query after it belong to the bookmark: composing writes
// the query before the bookmark, and "d#b?q" would come back as "d?q#b"
// with the query "q#b".
void TIdURI::SplitDocument(const String& s, bool AHasQuery) {
  const size_t hash = s.find(u'#');
  FDocument = s.substr(0, hash);
  if (hash == npos) return;
  FBookmark = s.substr(hash + 1);
  if (AHasQuery) {
    FBookmark += u'?' + FParams;
    FParams.clear();
  }
}

// s is the text after "//" without the query: authority, path and the last
// segment, which s keeps on return.
void TIdURI::ParseAuthorityAndPath(String& s) {
  const String authority = SplitFirst(s, u'/');
  if (!ParseAuthority(authority)) {
    ClearAuthority();
    // Never a port number (it holds a "[", "]", ":" or "#"), so a client
    // that reads the port refuses the URL rather than keep an earlier host.
    FPort = authority;
  }
  const size_t lastSlash = s.rfind(u'/');
  if (lastSlash == npos) {
    Fpath = u"/";
  } else {
    Fpath = u"/" + s.substr(0, lastSlash + 1);
    s.erase(0, lastSlash + 1);
  }
}

void TIdURI::ClearAuthority() {
  FUserName.clear();
  FPassword.clear();
  FHost.clear();
  FPort.clear();
  FIPVersion = Id_IPv4;
}

// authority = [ userinfo "@" ] host [ ":" port ]
// host      = "[" IPv6 address [ "%" zone ] "]" / text without ":", "[" or "]"
// port      = *DIGIT
// The last "@" ends the user information: a user name may itself hold one
// (an e-mail address), a host never does. False when the authority does not
// read one way only; the caller then splits none of it rather than guess a
// host.
bool TIdURI::ParseAuthority(String AAuthority) {
  const size_t at = AAuthority.rfind(u'@');
  if (at != npos) {
    String userInfo = AAuthority.substr(0, at);
    // A "#" here may as well start a bookmark, with the host before it.
    if (userInfo.find(u'#') != npos) return false;
    AAuthority.erase(0, at + 1);
    FUserName = SplitFirst(userInfo, u':');
    if (!FUserName.empty()) FPassword = userInfo;
  }
  size_t hostEnd = 0;
  if (AAuthority.starts_with(u'[')) {
    hostEnd = AAuthority.find(u']');
    if (hostEnd == npos) return false;
    FHost = AAuthority.substr(1, hostEnd - 1);
    if (!IsIPv6Literal(FHost)) return false;
    FIPVersion = Id_IPv6;
    ++hostEnd;
  } else {
    hostEnd = std::min(AAuthority.find(u':'), AAuthority.size());
    FHost = AAuthority.substr(0, hostEnd);
    if (FHost.find_first_of(u"[]") != npos) return false;
  }
  if (hostEnd == AAuthority.size()) return true;
  if (AAuthority[hostEnd] != u':') return false;
  FPort = AAuthority.substr(hostEnd + 1);
  return IsDigits(FPort);
}

String TIdURI::GetURI() {
  FURI = GetFullURI({ofAuthInfo, ofBookmark});
  return GetFullURI({});
}

String TIdURI::GetFullURI(TIdURIOptionalFields AOptionalFields) {
  if (FProtocol.empty()) EIdURIException::Toss(RSURIProtocolFieldEmpty);
  if (FHost.empty()) EIdURIException::Toss(RSURIHostFieldEmpty);
  String result = FProtocol + u"://";
  if (!FUserName.empty() && AOptionalFields.Contains(ofAuthInfo)) {
    result += FUserName;
    if (!FPassword.empty()) result += u":" + FPassword;
    result += u"@";
  }
  // An IPv6 literal must be bracketed, or its colons would read as a port.
  if (FHost.find(u':') != npos) {
    result += u"[" + FHost + u"]";
  } else {
    result += FHost;
  }
  if (!FPort.empty() && !IsDefaultPort(FProtocol, FPort)) result += u":" + FPort;
  result += GetPathAndParams();
  if (!FBookmark.empty() && AOptionalFields.Contains(ofBookmark)) result += u"#" + FBookmark;
  return result;
}

String TIdURI::GetPathAndParams() const {
  String result;
  AppendPathAndParams(result);
  return result;
}

void TIdURI::AppendPathAndParams(String& AOut) const {
  AOut += Fpath;
  AOut += FDocument;
  if (FParams.empty()) return;
  AOut += u'?';
  AOut += FParams;
}

String TIdURI::ParamsEncode(const String& ASrc, TEncoding* AByteEncoding) {
  return PercentEncode(ASrc, AByteEncoding, kParamsReserved, 128);
}

String TIdURI::PathEncode(const String& ASrc, TEncoding* AByteEncoding) {
  return PercentEncode(ASrc, AByteEncoding, kPathReserved, 127);
}

String TIdURI::URLEncode(const String& ASrc, TEncoding* AByteEncoding) {
  TIdURI uri(ASrc);
  uri.SetPath(PathEncode(uri.Path(), AByteEncoding));
  uri.SetDocument(PathEncode(uri.Document(), AByteEncoding));
  uri.SetParams(ParamsEncode(uri.Params(), AByteEncoding));
  return uri.GetURI();
}

String TIdURI::URLDecode(const String& ASrc, TEncoding* AByteEncoding) {
  TEncoding* encoding = ResolveTextEncoding(AByteEncoding, nullptr, tekUTF8);
  TBytes bytes;
  bytes.reserve(ASrc.size());
  const StringView src(ASrc);
  size_t i = 0;
  while (i < ASrc.size()) {
    const Char c = ASrc[i];
    if (c != u'%') {
      // Characters already decoded keep their meaning: they go through the
      // encoding like the escaped ones, so the final decoding restores them.
      const size_t len = CharLength(ASrc, i);
      if (c < 0x80) {
        bytes.push_back(static_cast<uint8_t>(c));
      } else {
        AppendBytes(bytes, encoding->GetBytes(src.substr(i, len)));
      }
      i += len;
      continue;
    }
    if (i + 1 < ASrc.size() && (ASrc[i + 1] == u'u' || ASrc[i + 1] == u'U')) {
      const int unit = ReadPercentU(ASrc, i);
      if (unit >= 0) {
        String units(1, static_cast<Char>(unit));
        // A surrogate pair escaped as two "%u" units converts as one
        // character; either half alone would not convert.
        const int low = ReadPercentU(ASrc, i + 6);
        if (IsHighSurrogate(units[0]) && low >= 0 && IsLowSurrogate(static_cast<Char>(low))) {
          units += static_cast<Char>(low);
          i += 6;
        }
        AppendBytes(bytes, encoding->GetBytes(units));
      }
      i += 6;
      continue;
    }
    const size_t digits = i + 2 < ASrc.size() ? 2 : ASrc.size() - i - 1;
    const int value = digits == 0 ? -1 : ReadHex(ASrc, i + 1, digits);
    if (value >= 0) bytes.push_back(static_cast<uint8_t>(value));
    i += 3;
  }
  return encoding->GetString(bytes);
}

String ResolvePath(const String& ABasePath, const String& APath, const String& ADelim) {
  if (APath.starts_with(ADelim)) return APath;
  const bool keepTrail = APath.empty() || APath.ends_with(ADelim);
  String work = ABasePath;
  if (!work.empty() && !work.ends_with(ADelim)) work += ADelim;
  work += APath;

  String result;
  const size_t delimLen = ADelim.size();
  size_t i = 0;
  while (i < work.size()) {
    if (work.compare(i, delimLen, ADelim) == 0) {
      if (i == 0) {
        result = ADelim;
      } else if (!result.ends_with(ADelim)) {
        result += ADelim;
      }
      i += delimLen;
    } else if (result.ends_with(ADelim) && IsDotDotSegment(work, i, ADelim)) {
      // Step back over the last segment; at the root there is none left.
      result.resize(result.size() - delimLen);
      while (!result.empty() && !result.ends_with(ADelim)) result.pop_back();
      if (result.empty() && work.starts_with(ADelim)) result = ADelim;
      i += 2;
    } else {
      result += work[i];
      ++i;
    }
  }
  if (result != ADelim && result.ends_with(ADelim) && !keepTrail) {
    result.resize(result.size() - delimLen);
  }
  return result;
}

}  // namespace wb
