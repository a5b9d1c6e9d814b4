#include "http/IdCookie.h"

#include <cmath>

#include "core/IdException.h"
#include "core/IdGlobalStrings.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdURI.h"
#include "http/Messages.h"
#include "net/IdIOHandlerSocket.h"
#include "platform/AsciiText.h"
#include "platform/TimeZone.h"

namespace wb {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// 31 December 9999, the last day the date routines can write: expiries are
// clamped to it so that no huge age overflows a conversion.
constexpr TDateTime kLatestExpiry = 2958465.0;

bool StartsWithDot(StringView s) {
  return !s.empty() && s[0] == u'.';
}

StringView WithoutLeadingDot(StringView s) {
  return StartsWithDot(s) ? s.substr(1) : s;
}

// A host as compared: without its final dot ("example.com." is
// "example.com"); letter case is left to the comparisons.
StringView HostView(StringView AHost) {
  return !AHost.empty() && AHost.back() == u'.' ? AHost.substr(0, AHost.size() - 1) : AHost;
}

// The domain may be set by a host inside it: not a public suffix, or in a
// build without the list, the dot count that keeps top-level domains out.
bool DomainTooWide(StringView ADomain) {
  if (PublicSuffixListAvailable()) return IsPublicSuffix(HostView(WithoutLeadingDot(ADomain)));
  return !HasDots(ADomain, IsGenericTopDomain(ADomain) ? 2 : 3);
}

// Name prefixes that promise how a cookie was set: "__Secure-" by a secure
// origin with Secure, "__Host-" also for one host only and the whole site.
bool FailsPrefixRules(const TIdNetscapeCookie& ACookie, bool AFromHttps) {
  const String& name = ACookie.CookieName();
  const bool secure = ACookie.Secure() && AFromHttps;
  if (StartsWithNoCase(name, u"__Secure-")) return !secure;
  if (StartsWithNoCase(name, u"__Host-"))
    return !(secure && ACookie.HostOnly() && ACookie.Path() == u"/");
  return false;
}

// now + ASeconds (not negative), clamped to the calendar's end so that huge
// ages stay finite and writable.
TDateTime ExpiryAfter(double ASeconds) {
  const TDateTime expiry = Now() + ASeconds / kSecondsPerDay;
  return expiry > kLatestExpiry ? kLatestExpiry : expiry;
}

// The expiry a Max-Age gives: an age of 0 or less means "delete", so the
// moment has already passed.
TDateTime MaxAgeExpiry(int64_t AAge) {
  if (AAge <= 0) return Now() - 1.0 / kSecondsPerDay;
  return ExpiryAfter(static_cast<double>(AAge));
}

// A Max-Age value: the integer, INT64_MAX for a run of digits too long for
// 64 bits, or nullopt-like false for anything else.
bool ReadMaxAge(StringView AText, int64_t& VAge) {
  const StringView t = TrimControlsAndSpace(AText);
  if (t.empty()) return false;
  if (IsIntegerText(t)) {
    VAge = TrimmedToInt64Def(t, -1);
    return true;
  }
  size_t i = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
  if (i == t.size()) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (!IsDecimalDigit(t[k])) return false;
  VAge = t[0] == u'-' ? INT64_MIN : INT64_MAX;
  return true;
}

const String* FindAttr(const TIdCookieAttributes& AList, StringView AName) {
  for (const auto& item : AList)
    if (SameTextNoCase(item.first, AName)) return &item.second;
  return nullptr;
}

String AttrValue(const TIdCookieAttributes& AList, StringView AName) {
  const String* v = FindAttr(AList, AName);
  return v ? *v : String();
}

bool HasAttr(const TIdCookieAttributes& AList, StringView AName) {
  return FindAttr(AList, AName) != nullptr;
}

String IntText(int64_t v) {
  std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

size_t Utf8Length(StringView s) {
  size_t n = 0;
  for (Char c : s) {
    if (c < 0x80)
      n += 1;
    else if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
      n += 2;  // each half of a surrogate pair: 4 bytes in all
    else
      n += 3;
  }
  return n;
}

bool HasControlChars(StringView s) {
  for (Char c : s)
    if ((c < 0x20 && c != u'\t') || c == 0x7F) return true;
  return false;
}

bool PathMatches(StringView AURIPath, StringView ACookiePath) {
  return StartsWithNoCase(AURIPath, ACookiePath);
}

// The host part before ADomain contains a dot: a cookie for ".b.c" set by
// "x.y.b.c" would reach hosts that the setting host does not stand for.
bool HostPrefixHasDot(StringView AHost, StringView ADomain) {
  AHost = HostView(AHost);
  if (!IsHostNameText(String(AHost)) || !EndsWithNoCase(AHost, ADomain)) return false;
  const StringView prefix = AHost.substr(0, AHost.size() - ADomain.size());
  return prefix.find(u'.') != StringView::npos;
}

// The host may set a cookie for ADomain: it is the domain itself or lies
// inside it; an address only ever stands for itself.
bool HostLiesInDomain(StringView AHost, StringView ADomain) {
  AHost = HostView(AHost);
  const StringView bare = HostView(WithoutLeadingDot(ADomain));
  if (AHost.empty() || bare.empty()) return false;
  if (SameTextNoCase(AHost, bare)) return true;
  if (IsIPAddressText(String(AHost))) return false;
  return AHost.size() > bare.size() && AHost[AHost.size() - bare.size() - 1] == u'.' &&
         EndsWithNoCase(AHost, bare);
}

// A value as a client item carries it, so that the parser reads it back as
// it was: in double quotes in the RFC forms, and in the Netscape form when it
// holds a "," or ";" (which would cut it into two cookies) or begins or ends
// with white space (which would be trimmed).
String ClientValueText(const String& AValue, bool ARfcForm) {
  const bool cut = AValue.find_first_of(u",;") != String::npos;
  const bool padded = !AValue.empty() && (AValue.front() <= u' ' || AValue.back() <= u' ');
  return ARfcForm || cut || padded ? u"\"" + AValue + u"\"" : AValue;
}

bool ReadPort(StringView AText, uint16_t& VPort) {
  const StringView t = TrimControlsAndSpace(AText);
  if (t.empty() || t.size() > 5) return false;
  int v = 0;
  for (Char c : t) {
    if (!IsDecimalDigit(c)) return false;
    v = v * 10 + (c - u'0');
  }
  if (v < 1 || v > 65535) return false;
  VPort = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// --- Cutting and splitting ---------------------------------------------------

bool FetchNextCookieAt(StringView AInput, size_t& APos, String& ACookie, bool AServerSide) {
  ACookie.clear();
  while (APos < AInput.size() && IsControlOrSpace(AInput[APos])) ++APos;
  if (APos >= AInput.size()) return false;
  const StringView s = AInput.substr(APos);
  const size_t npos = StringView::npos;

  // 0-based positions; end == npos stands for the end of the input.
  size_t start = 0;
  size_t end = npos;
  bool dollar = false;
  while (start != npos) {
    if (s[start] == u'$') {
      dollar = true;
    } else {
      if (!AServerSide && dollar) break;  // a plain attribute after "$" ones starts a cookie
      dollar = false;
    }
    size_t a = s.find_first_of(u"=;,", start);
    if (a == npos) {
      end = npos;
      break;
    }
    const StringView name = TrimControlsAndSpace(s.substr(start, a - start));
    if (s[a] == u'=') {
      a = s.find_first_of(u"\";,", a + 1);
      if (a == npos) {
        end = npos;
        break;
      }
      if (s[a] == u'"') {
        a = s.find(u'"', a + 1);
        if (a == npos) {
          end = npos;
          break;
        }
        end = a + 1;
        a = s.find_first_of(u";,", a + 1);
        if (a == npos) break;
        end = a;
        if (s[a] == u',') break;
      } else if (s[a] == u',') {
        if (!SameTextNoCase(name, u"Expires")) {
          end = a;
          break;
        }
        // The comma of "Expires=Wed, 09-Jun-2021 ..." belongs to the date.
        a = s.find_first_of(u";,", a + 1);
        if (a == npos) {
          end = npos;
          break;
        }
        end = a;
        if (s[a] == u',') break;
      } else {
        end = a;
      }
    }
    if (s[a] == u';' || s[a] == u',') {
      end = a;
      if (s[a] == u',') break;
    }
    start = s.find_first_not_of(u" \t", end + 1);
  }

  if (end == npos || end >= s.size()) {
    ACookie = String(TrimRightControlsAndSpace(s.substr(0, end == npos ? s.size() : end)));
    APos = AInput.size();
  } else {
    ACookie = String(TrimRightControlsAndSpace(s.substr(0, end)));
    APos += end + 1;
    while (APos < AInput.size() && IsControlOrSpace(AInput[APos])) ++APos;
  }
  return !ACookie.empty();
}

bool FetchNextCookie(String& AInput, String& ACookie, bool AServerSide) {
  size_t pos = 0;
  const bool found = FetchNextCookieAt(AInput, pos, ACookie, AServerSide);
  AInput.erase(0, pos);
  return found;
}

void SplitCookieAttributes(StringView AText, TIdCookieAttributes& AList) {
  StringView s = TrimControlsAndSpace(AText);
  while (!s.empty()) {
    const size_t a = s.find_first_of(u"=;");
    if (a == StringView::npos) {
      const StringView name = TrimRightControlsAndSpace(s);
      if (!name.empty()) AList.emplace_back(String(name), String());
      break;
    }
    const Char sep = s[a];
    const StringView name = TrimRightControlsAndSpace(s.substr(0, a));
    s = TrimLeftControlsAndSpace(s.substr(a + 1));
    StringView value;
    if (sep == u'=' && !s.empty()) {
      if (s[0] == u'"') {
        s.remove_prefix(1);
        const size_t q = s.find(u'"');
        value = s.substr(0, q);
        // Text between the closing quote and the next ";" is dropped with it.
        const size_t semi = q == StringView::npos ? StringView::npos : s.find(u';', q);
        s = semi == StringView::npos ? StringView() : s.substr(semi + 1);
      } else {
        const size_t semi = s.find(u';');
        value = TrimControlsAndSpace(s.substr(0, semi));
        s = semi == StringView::npos ? StringView() : s.substr(semi + 1);
      }
      s = TrimLeftControlsAndSpace(s);
    }
    if (!name.empty()) AList.emplace_back(String(name), String(value));
  }
}

// --- Helpers -------------------------------------------------------------------

bool NetscapeDomainMatch(StringView AHost, StringView ADomain) {
  if (SameTextNoCase(AHost, ADomain)) return true;
  if (StartsWithDot(ADomain)) return EndsWithNoCase(AHost, ADomain);
  String dotted = u".";
  dotted += ADomain;
  return EndsWithNoCase(AHost, dotted);
}

bool HostDomainMatch(StringView AHost, StringView ADomain) {
  if (IsIPAddressText(String(AHost))) return SameTextNoCase(AHost, ADomain);
  if (!IsHostNameText(String(AHost))) return false;
  if (StartsWithDot(ADomain)) {
    const StringView bare = ADomain.substr(1);
    if (EndsWithNoCase(AHost, ADomain))
      return IsHostNameText(String(bare)) && ADomain.size() < AHost.size();
    return SameTextNoCase(AHost, bare);
  }
  return SameTextNoCase(AHost, ADomain);
}

String EffectiveHost(StringView AHost) {
  String result(AHost);
  if (AHost.find(u'.') == StringView::npos) result += u".local";
  return result;
}

bool PortAllowed(const TIdCookieRFC2965& ACookie, StringView APort) {
  if (!ACookie.UsePort()) return true;
  if (!ACookie.PortListValid()) return false;
  const StringView t = TrimControlsAndSpace(APort);
  const int64_t p = (t.empty() || !IsIntegerText(t)) ? 80 : TrimmedToInt64Def(t, 80);
  if (ACookie.PortCount() == 0) return p == ACookie.RecvPort();
  for (int i = 0; i < ACookie.PortCount(); ++i)
    if (ACookie.PortList(i) == p) return true;
  return false;
}

bool IsGenericTopDomain(StringView ADomain) {
  const size_t dot = ADomain.rfind(u'.');
  const StringView top = dot == StringView::npos ? StringView() : ADomain.substr(dot + 1);
  return IndexInTextList(top, {u"COM", u"EDU", u"NET", u"ORG", u"GOV", u"MIL", u"INT"}) >= 0;
}

bool HasDots(StringView ADomain, int n) {
  int count = 0;
  for (Char c : ADomain)
    if (c == u'.') ++count;
  return count >= n;
}

void AppendCookieAttr(String& S, StringView AName, StringView AValue, bool AQuoted) {
  if (AValue.empty()) return;
  if (!S.empty()) S += u"; ";
  S += AName;
  S += u'=';
  if (AQuoted) S += u'"';
  S += AValue;
  if (AQuoted) S += u'"';
}

void AppendCookieFlag(String& S, StringView AFlag) {
  if (!S.empty()) S += u"; ";
  S += AFlag;
}

// --- TIdNetscapeCookie -----------------------------------------------------------

void TIdNetscapeCookie::Assign(const TIdNetscapeCookie& ASource) {
  if (&ASource == this) return;
  FDomain = ASource.FDomain;
  FExpires = ASource.FExpires;
  FHttpOnly = ASource.FHttpOnly;
  FName = ASource.FName;
  FPath = ASource.FPath;
  FSecure = ASource.FSecure;
  FValue = ASource.FValue;
  FHostOnly = ASource.FHostOnly;
}

String TIdNetscapeCookie::NetscapeCookieText() const {
  String s = FName + u"=" + FValue;
  AppendCookieAttr(s, u"path", FPath);
  const TDateTime expires = Expires();
  if (expires != 0) AppendCookieAttr(s, u"expires", LocalToCookieDate(expires));
  // A host-only cookie names no domain: one that did would widen it.
  if (!FHostOnly) AppendCookieAttr(s, u"domain", FDomain);
  if (FSecure) AppendCookieFlag(s, u"secure");
  if (FHttpOnly) AppendCookieFlag(s, u"HttpOnly");
  return s;
}

String TIdNetscapeCookie::CookieText() const {
  return NetscapeCookieText();
}

String TIdNetscapeCookie::ClientCookie() const {
  return FName + u"=" + ClientValueText(FValue, false);
}

void TIdNetscapeCookie::ParseText(const String& AText, bool AClientSide) {
  TIdCookieAttributes list;
  SplitCookieAttributes(AText, list);
  FName.clear();
  FValue.clear();
  if (!list.empty()) {
    FName = list.front().first;
    FValue = list.front().second;
    list.erase(list.begin());
  }
  for (auto& item : list) {
    StringView name = item.first;
    if (AClientSide && !name.empty() && name[0] == u'$') name.remove_prefix(1);
    item.first = AsciiUpperText(name);
  }
  LoadAttributes(list);
}

void TIdNetscapeCookie::SetCookieText(const String& AValue) {
  ParseText(AValue, false);
}

void TIdNetscapeCookie::SetClientCookie(const String& AValue) {
  ParseText(AValue, true);
}

void TIdNetscapeCookie::LoadAttributes(const TIdCookieAttributes& AList) {
  FPath = AttrValue(AList, u"PATH");
  if (FPath.empty()) FPath = u"/";
  const String expires = AttrValue(AList, u"EXPIRES");
  if (IsIntegerText(expires)) {
    const int64_t seconds = TrimmedToInt64Def(expires, -1);
    FExpires = seconds < 0 ? 0 : ExpiryAfter(static_cast<double>(seconds));
  } else {
    try {
      FExpires = InternetDateToLocal(expires);
    } catch (const Exception&) {
      FExpires = 0;  // no zone information: keep the cookie for the session
    }
    if (FExpires > kLatestExpiry) FExpires = kLatestExpiry;
  }
  const String domain = AttrValue(AList, u"DOMAIN");
  FDomain = domain.substr(0, domain.find(u':'));
  FSecure = HasAttr(AList, u"SECURE");
  FHttpOnly = HasAttr(AList, u"HTTPONLY");
}

// What could not be sent back as it came is refused: a name that begins
// with "$" reads back as an attribute of the cookie before it, one with ","
// or ";" as two cookies, and a double quote in a value would end the quotes
// it is sent in (there are no escapes).
bool TIdNetscapeCookie::IsWellFormed() const {
  return Utf8Length(FName) + Utf8Length(FValue) <= kMaxCookieNameValueBytes &&
         !HasControlChars(FName) && !HasControlChars(FValue) && !FName.starts_with(u'$') &&
         FName.find_first_of(u",;") == String::npos && FValue.find(u'"') == String::npos;
}

bool TIdNetscapeCookie::IsExpired(TDateTime ANow) const {
  const TDateTime e = Expires();
  return e != 0 && e < ANow;
}

bool TIdNetscapeCookie::FailsServerGuards(const TIdURI& AURI) const {
  if (!IsWellFormed()) return true;
  const bool https = SameTextNoCase(AURI.Protocol(), u"https");
  if (FSecure && !https) return true;
  if (FailsPrefixRules(*this, https)) return true;
  if (FHostOnly) return !IsHostOnlyFor(AURI.Host());
  return !HostLiesInDomain(AURI.Host(), FDomain) || NetscapeRejects();
}

bool TIdNetscapeCookie::NetscapeRejects() const {
  return !FHostOnly && DomainTooWide(FDomain);
}

bool TIdNetscapeCookie::IsHostOnlyFor(StringView AHost) const {
  return SameTextNoCase(HostView(AHost), FDomain);
}

bool TIdNetscapeCookie::BaseAllowed(const TIdURI& AURI, bool SecureOnly) const {
  if (FValue.empty()) return false;
  const StringView host = HostView(AURI.Host());
  // ".example.com" also covers "example.com" itself.
  const bool domainOk = FHostOnly ? SameTextNoCase(host, FDomain)
                                  : NetscapeDomainMatch(host, FDomain) ||
                                        (StartsWithDot(FDomain) &&
                                         SameTextNoCase(host, StringView(FDomain).substr(1)));
  return domainOk && PathMatches(AURI.Path(), FPath) && (!FSecure || SecureOnly);
}

bool TIdNetscapeCookie::IsAllowed(const TIdURI& AURI, bool SecureOnly) const {
  return BaseAllowed(AURI, SecureOnly);
}

bool TIdNetscapeCookie::IsRejected(const TIdURI& AURI) const {
  return FailsServerGuards(AURI);
}

bool TIdNetscapeCookie::MatchesHost(StringView AHost) const {
  if (FHostOnly) return IsHostOnlyFor(AHost);
  return NetscapeDomainMatch(HostView(AHost), FDomain);
}

void TIdNetscapeCookie::HostOnlyDefaults(const TIdURI* AURI) {
  if (!AURI) return;
  const String host = HostNameForm(AURI->Host());
  if (host.empty()) return;
  // Names compare without their final dot, domains like hosts.
  if (!FHostOnly && !FDomain.empty() && FDomain.back() == u'.') FDomain.pop_back();
  if (!FDomain.empty() && !FHostOnly) {
    // A domain that is the host itself, where only the host may set
    // cookies: an address, or a public suffix (a site at "github.io").
    const String bare = HostNameForm(WithoutLeadingDot(FDomain));
    if (bare != host || !(IsIPAddressText(host) || IsPublicSuffix(host))) return;
  }
  FDomain = host;
  FHostOnly = true;
}

void TIdNetscapeCookie::NetscapeDefaults(const TIdURI* AURI) {
  if (!AURI) return;
  HostOnlyDefaults(AURI);
  if (FPath.empty()) {
    FPath = AURI->Path();
    if (!FPath.empty() && FPath.back() == u'/') FPath.pop_back();
  }
}

void TIdNetscapeCookie::ResolveDefaults(const TIdURI* AURI) {
  NetscapeDefaults(AURI);
}

// --- TIdCookieRFC2109 ------------------------------------------------------------

void TIdCookieRFC2109::Assign(const TIdNetscapeCookie& ASource) {
  TIdNetscapeCookie::Assign(ASource);
  if (const auto* src = dynamic_cast<const TIdCookieRFC2109*>(&ASource); src && src != this) {
    FMaxAge = src->FMaxAge;
    FVersion = src->FVersion;
    FComment = src->FComment;
  }
}

int64_t TIdCookieRFC2109::MaxAge() const {
  if (FVersion > 0 && FMaxAge >= 0) return FMaxAge;
  if (FExpires == 0) return -1;
  const double seconds = std::trunc((FExpires - Now()) * kSecondsPerDay);
  // An expiry set from outside may be anything; never convert out of range.
  if (!(seconds > -9.0e18)) return INT64_MIN;
  if (!(seconds < 9.0e18)) return INT64_MAX;
  return static_cast<int64_t>(seconds);
}

void TIdCookieRFC2109::SetMaxAge(int64_t AValue) {
  FMaxAge = AValue;
  if (AValue >= 0) FExpires = MaxAgeExpiry(AValue);
}

void TIdCookieRFC2109::SetVersion(int AValue) {
  FVersion = AValue < 0 ? 0 : AValue;
}

String TIdCookieRFC2109::RFCCookieText() const {
  String s = FName + u"=\"" + FValue + u"\"";
  AppendCookieAttr(s, u"Path", FPath, true);
  if (!FHostOnly) AppendCookieAttr(s, u"Domain", FDomain, true);
  if (FSecure) AppendCookieFlag(s, u"Secure");
  if (FHttpOnly) AppendCookieFlag(s, u"HttpOnly");
  const int64_t age = MaxAge();
  if (age >= 0) AppendCookieAttr(s, u"Max-Age", IntText(age), true);
  AppendCookieAttr(s, u"Comment", FComment, true);
  AppendCookieAttr(s, u"Version", IntText(FVersion), true);
  return s;
}

String TIdCookieRFC2109::CookieText() const {
  return FVersion >= 1 ? RFCCookieText() : NetscapeCookieText();
}

String TIdCookieRFC2109::RFCClientCookie() const {
  String s;
  AppendCookieAttr(s, u"$Version", IntText(FVersion), true);
  s += u"; " + FName + u"=" + ClientValueText(FValue, true);
  AppendCookieAttr(s, u"$Path", FPath, true);
  // Only a domain the server named goes back as "$Domain".
  if (!FHostOnly) AppendCookieAttr(s, u"$Domain", FDomain, true);
  return s;
}

String TIdCookieRFC2109::ClientCookie() const {
  return FVersion >= 1 ? RFCClientCookie() : TIdNetscapeCookie::ClientCookie();
}

void TIdCookieRFC2109::LoadRFC2109Attributes(const TIdCookieAttributes& AList) {
  TIdNetscapeCookie::LoadAttributes(AList);
  FVersion = TrimmedToIntDef(AttrValue(AList, u"VERSION"), 0);
  FComment = AttrValue(AList, u"COMMENT");
  int64_t age = -1;
  if (ReadMaxAge(AttrValue(AList, u"MAX-AGE"), age)) {
    // Fixed once, here: an age read again at every use would never run out.
    FMaxAge = age;
    FExpires = MaxAgeExpiry(age);
  } else {
    FMaxAge = -1;
  }
}

void TIdCookieRFC2109::LoadAttributes(const TIdCookieAttributes& AList) {
  LoadRFC2109Attributes(AList);
}

bool TIdCookieRFC2109::IsRejected(const TIdURI& AURI) const {
  if (FailsServerGuards(AURI)) return true;
  if (FVersion != 1) return false;
  const String host = HostNameForm(AURI.Host());
  if (!PathMatches(AURI.Path(), FPath)) return true;
  if (FHostOnly) return false;
  if (!StartsWithDot(FDomain) || FDomain.find(u'.', 1) == String::npos) return true;
  if (!HostDomainMatch(host, FDomain)) return true;
  return HostPrefixHasDot(host, FDomain);
}

bool TIdCookieRFC2109::MatchesHost(StringView AHost) const {
  if (FHostOnly) return IsHostOnlyFor(AHost);
  return HostDomainMatch(HostView(AHost), FDomain);
}

void TIdCookieRFC2109::ResolveDefaults(const TIdURI* AURI) {
  NetscapeDefaults(AURI);
}

// --- TIdCookieRFC2965 ------------------------------------------------------------

TIdCookieRFC2965::TIdCookieRFC2965(TIdCookies* ACollection) : TIdCookieRFC2109(ACollection) {
  FVersion = 1;
}

void TIdCookieRFC2965::Assign(const TIdNetscapeCookie& ASource) {
  TIdCookieRFC2109::Assign(ASource);
  if (const auto* src = dynamic_cast<const TIdCookieRFC2965*>(&ASource); src && src != this) {
    FCommentURL = src->FCommentURL;
    FDiscard = src->FDiscard;
    FPortList = src->FPortList;
    FRecvPort = src->FRecvPort;
    FUsePort = src->FUsePort;
    FPortListValid = src->FPortListValid;
  }
}

uint16_t TIdCookieRFC2965::PortList(int AIndex) const {
  if (AIndex < 0 || AIndex >= PortCount()) throw EIdException(RSCookiePortIndexOutOfRange);
  return FPortList[static_cast<size_t>(AIndex)];
}

void TIdCookieRFC2965::SetPortList(int AIndex, uint16_t APort) {
  if (AIndex < 0 || AIndex > PortCount()) throw EIdException(RSCookiePortIndexOutOfRange);
  if (AIndex == PortCount())
    FPortList.push_back(APort);
  else
    FPortList[static_cast<size_t>(AIndex)] = APort;
}

void TIdCookieRFC2965::SetVersion(int AValue) {
  FVersion = AValue <= 0 ? 1 : AValue;
}

String TIdCookieRFC2965::PortText() const {
  String s;
  for (size_t i = 0; i < FPortList.size(); ++i) {
    if (i > 0) s += u',';
    s += IntText(FPortList[i]);
  }
  return s;
}

String TIdCookieRFC2965::CookieText() const {
  if (FVersion < 1) return NetscapeCookieText();
  String s = RFCCookieText();
  AppendCookieAttr(s, u"CommentURL", FCommentURL, true);
  if (FDiscard) AppendCookieFlag(s, u"Discard");
  if (FUsePort) {
    if (FPortList.empty())
      AppendCookieFlag(s, u"Port");
    else
      AppendCookieAttr(s, u"Port", PortText(), true);
  }
  return s;
}

String TIdCookieRFC2965::ClientCookie() const {
  if (FVersion < 1) return TIdNetscapeCookie::ClientCookie();
  String s = RFCClientCookie();
  if (FUsePort) {
    if (FPortList.empty())
      AppendCookieFlag(s, u"$Port");
    else
      AppendCookieAttr(s, u"$Port", PortText(), true);
  }
  return s;
}

void TIdCookieRFC2965::LoadAttributes(const TIdCookieAttributes& AList) {
  FPortList.clear();
  FPortListValid = true;
  LoadRFC2109Attributes(AList);
  FCommentURL = AttrValue(AList, u"COMMENTURL");
  FDiscard = HasAttr(AList, u"DISCARD");
  FUsePort = HasAttr(AList, u"PORT");
  const String ports = AttrValue(AList, u"PORT");
  if (ports.empty()) return;
  // A list that does not read as ports refuses the cookie instead of
  // failing the whole response.
  StringView rest = ports;
  while (true) {
    const size_t comma = rest.find(u',');
    uint16_t port = 0;
    if (!ReadPort(rest.substr(0, comma), port)) {
      FPortList.clear();
      FPortListValid = false;
      return;
    }
    FPortList.push_back(port);
    if (comma == StringView::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

bool TIdCookieRFC2965::IsAllowed(const TIdURI& AURI, bool SecureOnly) const {
  return PortAllowed(*this, AURI.Port()) && BaseAllowed(AURI, SecureOnly);
}

bool TIdCookieRFC2965::IsRejected(const TIdURI& AURI) const {
  if (FailsServerGuards(AURI)) return true;
  const String host = HostNameForm(AURI.Host());
  if (FVersion != 1) return true;
  if (!PathMatches(AURI.Path(), FPath)) return true;
  if (FHostOnly) return !PortAllowed(*this, AURI.Port());
  const StringView bare = WithoutLeadingDot(FDomain);
  if (bare.find(u'.') == StringView::npos && !SameTextNoCase(FDomain, u".local")) return true;
  if (!HostDomainMatch(EffectiveHost(host), FDomain)) return true;
  if (HostPrefixHasDot(host, FDomain)) return true;
  return !PortAllowed(*this, AURI.Port());
}

bool TIdCookieRFC2965::MatchesHost(StringView AHost) const {
  if (FHostOnly) return IsHostOnlyFor(AHost);
  return HostDomainMatch(EffectiveHost(HostView(AHost)), FDomain);
}

void TIdCookieRFC2965::ResolveDefaults(const TIdURI* AURI) {
  HostOnlyDefaults(AURI);
  if (!FDomain.empty() && !FHostOnly && !StartsWithDot(FDomain)) FDomain.insert(0, u".");
  if (FPath.empty() && AURI) FPath = AURI->Path();
  if (FExpires == 0 && FMaxAge < 0) FDiscard = true;
}

// --- Jar lines -------------------------------------------------------------------

namespace {

constexpr double kUnixEpochDay = 25569.0;  // 1 January 1970 as a TDateTime

bool ReadJarFlag(StringView AText, bool& VFlag) {
  if (SameTextNoCase(AText, u"TRUE")) {
    VFlag = true;
  } else if (SameTextNoCase(AText, u"FALSE")) {
    VFlag = false;
  } else {
    return false;
  }
  return true;
}

// Unix seconds as a local expiry; 0 stays "no expiry".
bool ReadJarExpiry(StringView AText, TDateTime& VExpires) {
  if (AText.empty() || AText.size() > 19) return false;
  int64_t seconds = 0;
  for (Char c : AText) {
    if (!IsDecimalDigit(c)) return false;
    seconds = seconds * 10 + (c - u'0');
  }
  if (seconds == 0) {
    VExpires = 0;
    return true;
  }
  const TDateTime expiry =
      kUnixEpochDay + static_cast<double>(seconds) / kSecondsPerDay + LocalOffsetFromUTC();
  VExpires = expiry > kLatestExpiry ? kLatestExpiry : expiry;
  return true;
}

int64_t JarExpiry(TDateTime AExpires) {
  if (AExpires == 0) return 0;
  const double seconds =
      std::round((AExpires - LocalOffsetFromUTC() - kUnixEpochDay) * kSecondsPerDay);
  return seconds < 1 ? 1 : static_cast<int64_t>(seconds);
}

bool FitsJarField(StringView AText) {
  for (Char c : AText)
    if (c == u'\t' || c == u'\r' || c == u'\n' || c > 0xFF) return false;
  return true;
}

}  // namespace

bool ReadCookieJarLine(StringView ALine, TIdNetscapeCookie& VCookie) {
  constexpr StringView kHttpOnly = u"#HttpOnly_";
  if (!ALine.empty() && ALine.back() == u'\r') ALine.remove_suffix(1);
  const bool httpOnly = ALine.starts_with(kHttpOnly);
  if (httpOnly) ALine.remove_prefix(kHttpOnly.size());
  StringView fields[7];
  size_t count = 0;
  while (true) {
    const size_t tab = ALine.find(u'\t');
    if (count == 7) return false;  // more fields than a cookie line has
    fields[count++] = ALine.substr(0, tab);
    if (tab == StringView::npos) break;
    ALine.remove_prefix(tab + 1);
  }
  // Six fields: a cookie with an empty value, as some writers leave it.
  if (count < 6) return false;
  bool subdomains = false;
  bool secure = false;
  TDateTime expires = 0;
  StringView domain = fields[0];
  const StringView path = fields[2];
  if (!ReadJarFlag(fields[1], subdomains) || !ReadJarFlag(fields[3], secure) ||
      !ReadJarExpiry(fields[4], expires) || fields[5].empty() || !path.starts_with(u'/'))
    return false;
  // What the line could not be written back as is refused here already.
  for (const StringView field : {domain, path, fields[5], fields[6]})
    if (!FitsJarField(field) || HasControlChars(field)) return false;
  domain = HostView(WithoutLeadingDot(domain));
  // A dot left at either end ("..de", "example.de..") could not be written
  // back as read.
  if (domain.empty() || domain.front() == u'.' || domain.back() == u'.' ||
      domain.find_first_of(u" /") != StringView::npos)
    return false;
  VCookie.SetDomain(subdomains ? u"." + String(domain) : HostNameForm(domain));
  VCookie.SetHostOnly(!subdomains);
  VCookie.SetPath(String(path));
  VCookie.SetSecure(secure);
  VCookie.SetExpires(expires);
  VCookie.SetCookieName(String(fields[5]));
  VCookie.SetValue(count == 7 ? String(fields[6]) : String());
  VCookie.SetHttpOnly(httpOnly);
  if (subdomains && (DomainTooWide(VCookie.Domain()) || IsIPAddressText(String(domain))))
    return false;
  return !FailsPrefixRules(VCookie, true);
}

String CookieJarLine(const TIdNetscapeCookie& ACookie) {
  const StringView domain = HostView(WithoutLeadingDot(ACookie.Domain()));
  const String& path = ACookie.Path().empty() ? String(u"/") : ACookie.Path();
  if (domain.empty() || !FitsJarField(domain) || !FitsJarField(path) ||
      !FitsJarField(ACookie.CookieName()) || !FitsJarField(ACookie.Value()) ||
      ACookie.CookieName().empty())
    return String();
  const bool subdomains = !ACookie.HostOnly();
  String line = ACookie.HttpOnly() ? u"#HttpOnly_" : u"";
  if (subdomains) line += u'.';
  line += domain;
  line += subdomains ? u"\tTRUE\t" : u"\tFALSE\t";
  line += path;
  line += ACookie.Secure() ? u"\tTRUE\t" : u"\tFALSE\t";
  line += IntText(JarExpiry(ACookie.Expires()));
  line += u'\t' + ACookie.CookieName() + u'\t' + ACookie.Value();
  return line;
}

}  // namespace wb
