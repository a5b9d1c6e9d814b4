#include "http/IdGlobalProtocolsHeaders.h"

#include <array>
#include <utility>
#include <vector>

#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/Classes.h"
#include "platform/TextScan.h"

namespace wb {

namespace {

// Membership table for the separator set of one dialect. Every separator is
// below 128, so anything above is never one.
class SeparatorTable {
 public:
  explicit SeparatorTable(const String& chars) {
    for (Char c : chars) {
      if (c < 128) FIn[c] = true;
    }
  }
  bool Contains(Char c) const { return c < 128 && FIn[c]; }

 private:
  std::array<bool, 128> FIn{};
};

String SpecialChars(TIdHeaderQuotingType AQuoteType) {
  switch (AQuoteType) {
    case QuotePlain:
      return u"";
    case QuoteRFC822:
      return u"()<>@,;:\\\"./";
    case QuoteMIME:
      return u"()<>@,;:\\\"/[]?=";
    case QuoteHTTP:
      return u"()<>@,;:\\\"/[]?={} \t";
  }
  return u"";
}

int DialectIndex(TIdHeaderQuotingType AQuoteType) {
  return static_cast<int>(AQuoteType) & 3;
}

const SeparatorTable& SeparatorsOf(TIdHeaderQuotingType AQuoteType) {
  static const std::array<SeparatorTable, 4> tables = {
      SeparatorTable(HeaderSeparators(QuotePlain)), SeparatorTable(HeaderSeparators(QuoteRFC822)),
      SeparatorTable(HeaderSeparators(QuoteMIME)), SeparatorTable(HeaderSeparators(QuoteHTTP))};
  return tables[DialectIndex(AQuoteType)];
}

struct QuotedResult {
  String value;
  // Set when the quoted string had no closing quote: the rest of the input
  // is then the unescaped text, which must be scanned from here on.
  bool unterminated = false;
  String unescapedRest;
  size_t restStart = 0;  // terminated: index in the input just after the closing quote
};

// Scans a quoted string whose opening quote is at s[start]. Escaping
// backslashes are dropped and the character after each taken literally.
QuotedResult ScanQuoted(StringView s, size_t start) {
  QuotedResult r;
  String out;
  size_t i = start + 1;
  while (i < s.size()) {
    Char c = s[i];
    if (c == u'\\' && i + 1 < s.size()) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    if (c == u'"') {
      r.value = std::move(out);
      r.restStart = i + 1;
      return r;
    }
    out += c;
    ++i;
  }
  r.unterminated = true;
  r.unescapedRest = std::move(out);
  return r;
}

// The text before the first ";", trimmed.
StringView MainValueOf(StringView AHeaderLine) {
  return TrimControlsAndSpace(AHeaderLine.substr(0, FindChar(AHeaderLine, u';')));
}

// Index just after the next ";" at or after from, or the end.
size_t AfterSemicolon(StringView s, size_t from) {
  size_t p = s.find(u';', from);
  return p == StringView::npos ? s.size() : p + 1;
}

using ParamItems = std::vector<std::pair<String, String>>;

// The parameters of a header value, parsed without rewriting the remaining
// text at every step so that long values stay linear.
ParamItems ParseParams(const String& AHeaderLine, TIdHeaderQuotingType AQuoteType) {
  ParamItems items;
  size_t semi = AHeaderLine.find(u';');
  if (semi == String::npos) return items;
  const SeparatorTable& sep = SeparatorsOf(AQuoteType);
  String s = AHeaderLine.substr(semi + 1);
  size_t pos = 0;
  auto skipWhite = [&] {
    while (pos < s.size() && IsControlOrSpace(s[pos])) ++pos;
  };
  while (pos < s.size()) {
    skipWhite();
    if (pos >= s.size()) break;
    size_t eq = s.find(u'=', pos);
    size_t nameEnd = eq == String::npos ? s.size() : eq;
    String name(TrimControlsAndSpace(StringView(s).substr(pos, nameEnd - pos)));
    pos = eq == String::npos ? s.size() : eq + 1;
    skipWhite();
    String value;
    if (pos < s.size() && s[pos] == u'"') {
      QuotedResult q = ScanQuoted(s, pos);
      if (q.unterminated) {
        s = std::move(q.unescapedRest);
        pos = AfterSemicolon(s, 0);
      } else {
        value = std::move(q.value);
        pos = AfterSemicolon(s, q.restStart);
      }
    } else {
      size_t i = pos;
      while (i < s.size() && !sep.Contains(s[i])) ++i;
      value = s.substr(pos, i - pos);
      // A ";" ends this parameter; any other separator stays, to be skipped
      // as white space or read as part of the next name.
      pos = (i < s.size() && s[i] == u';') ? i + 1 : i;
    }
    if (!name.empty() && !value.empty()) items.emplace_back(std::move(name), std::move(value));
  }
  return items;
}

String ItemValueOrEmpty(const ParamItems& items, const String& AParam, ptrdiff_t& index) {
  for (size_t k = 0; k < items.size(); ++k) {
    if (SameTextNoCase(items[k].first, AParam)) {
      index = static_cast<ptrdiff_t>(k);
      return items[k].second;
    }
  }
  index = -1;
  return {};
}

// Splits 'name=value' as a name=value list does: at the first "=".
std::pair<String, String> SplitItem(const String& item) {
  size_t eq = item.find(u'=');
  if (eq == String::npos) return {item, String()};
  return {item.substr(0, eq), item.substr(eq + 1)};
}

}  // namespace

const String& HeaderSeparators(TIdHeaderQuotingType AQuoteType) {
  static const std::array<String, 4> sets = [] {
    std::array<String, 4> result;
    for (int d = 0; d < 4; ++d) {
      auto type = static_cast<TIdHeaderQuotingType>(d);
      result[d] = CharRangeText(0, 32) + SpecialChars(type) + u'\x7f';
    }
    return result;
  }();
  return sets[DialectIndex(AQuoteType)];
}

String HeaderMainValue(const String& AHeaderLine) {
  return String(MainValueOf(AHeaderLine));
}

void SplitHeaderParams(const String& AHeaderLine, TStrings* AItems,
                       TIdHeaderQuotingType AQuoteType) {
  if (AItems == nullptr) return;
  for (auto& [name, value] : ParseParams(AHeaderLine, AQuoteType)) {
    AItems->Add(name + u'=' + value);
  }
}

String FetchQuotedValue(String& s) {
  if (s.empty()) return {};
  QuotedResult q = ScanQuoted(s, 0);
  if (q.unterminated) {
    s = q.unescapedRest.substr(AfterSemicolon(q.unescapedRest, 0));
    return {};
  }
  s.erase(0, AfterSemicolon(s, q.restStart));
  return q.value;
}

String QuoteParamValue(const String& AValue, TIdHeaderQuotingType AQuoteType) {
  if (AValue.empty()) return {};
  const SeparatorTable& specials = SeparatorsOf(AQuoteType);
  bool escapeCR = AQuoteType == QuoteRFC822 || AQuoteType == QuoteMIME;
  bool needsQuotes = false;
  String out;
  out.reserve(AValue.size() + 2);
  for (Char c : AValue) {
    if (c == u'"' || c == u'\\' || (escapeCR && c == u'\r')) {
      out += u'\\';
      needsQuotes = true;
    } else if (specials.Contains(c)) {
      needsQuotes = true;
    }
    out += c;
  }
  if (needsQuotes) return u'"' + out + u'"';
  return out;
}

String ReplaceHeaderParam(const String& AHeaderLine, const String& AParam, const String& AValue,
                          String& VOld, TIdHeaderQuotingType AQuoteType) {
  ParamItems items = ParseParams(AHeaderLine, AQuoteType);
  ptrdiff_t k = -1;
  VOld = ItemValueOrEmpty(items, AParam, k);
  String v(TrimControlsAndSpace(AValue));
  if (!v.empty()) {
    auto item = SplitItem(AParam + u'=' + v);
    if (k < 0) {
      items.push_back(std::move(item));
    } else {
      items[static_cast<size_t>(k)] = std::move(item);
    }
  } else if (k >= 0) {
    items.erase(items.begin() + k);
  }
  String result = HeaderMainValue(AHeaderLine);
  if (result.empty()) return result;
  for (const auto& [name, value] : items) {
    result += u"; ";
    result += name;
    result += u'=';
    result += QuoteParamValue(value, AQuoteType);
  }
  return result;
}

String ReplaceHeaderParam(const String& AHeaderLine, const String& AParam, const String& AValue,
                          TIdHeaderQuotingType AQuoteType) {
  String old;
  return ReplaceHeaderParam(AHeaderLine, AParam, AValue, old, AQuoteType);
}

String RemoveHeaderParam(const String& AHeaderLine, const String& AParam, String& VOld,
                         TIdHeaderQuotingType AQuoteType) {
  return ReplaceHeaderParam(AHeaderLine, AParam, String(), VOld, AQuoteType);
}

// The general parser would find the same single item: the name "charset"
// up to the first "=", and a value that runs to the first separator, which
// is the end of the trimmed text. Characters above U+007E are left to the
// general parser.
bool SplitPlainCharset(StringView AHeaderLine, StringView& VMainValue, StringView& VCharSet) {
  const size_t semi = FindChar(AHeaderLine, u';');
  if (semi == StringView::npos) return false;
  const StringView param = TrimControlsAndSpace(AHeaderLine.substr(semi + 1));
  constexpr StringView name = u"charset";
  if (param.size() <= name.size() + 1 || param[name.size()] != u'=' ||
      !SameAsciiNoCase(param.substr(0, name.size()), name)) {
    return false;
  }
  const StringView value = param.substr(name.size() + 1);
  const SeparatorTable& separators = SeparatorsOf(QuoteHTTP);
  for (Char c : value) {
    if (c > 0x7E || separators.Contains(c)) return false;
  }
  VMainValue = TrimControlsAndSpace(AHeaderLine.substr(0, semi));
  VCharSet = value;
  return true;
}

namespace {

// Text above U+007F never equals ASCII text without regard to case, so the
// ASCII types asked about need only the ASCII comparison.
bool SameTypeText(StringView AValue, StringView AMediaType) {
  return IsAllAscii(AMediaType) ? SameAsciiNoCase(AValue, AMediaType)
                                : SameTextNoCase(AValue, AMediaType);
}

}  // namespace

// A type without a subtype ("text") matches any of its subtypes: the value
// begins with the type and a "/".
bool MediaTypeIs(StringView AValue, StringView AMediaType) {
  if (ContainsChar(AMediaType, u'/')) return SameTypeText(AValue, AMediaType);
  const size_t n = AMediaType.size();
  return AValue.size() > n && AValue[n] == u'/' && SameTypeText(AValue.substr(0, n), AMediaType);
}

bool HeaderMediaTypeIs(StringView AHeaderLine, StringView AMediaType) {
  return MediaTypeIs(MainValueOf(AHeaderLine), AMediaType);
}

namespace {

// The 0-based range [first, last) that a search over AText may look at, or
// an empty range when nothing is in range.
std::pair<size_t, size_t> SearchRange(const String& AText, int ALength, int AStartPos) {
  if (AStartPos < 1 || static_cast<size_t>(AStartPos) > AText.size()) return {0, 0};
  size_t first = static_cast<size_t>(AStartPos) - 1;
  size_t available = AText.size() - first;
  size_t count = (ALength < 0 || static_cast<size_t>(ALength) > available)
                     ? available
                     : static_cast<size_t>(ALength);
  return {first, first + count};
}

template <bool WantIn>
int FirstIndexMatching(const String& AFind, const String& AText, int ALength, int AStartPos) {
  auto [first, last] = SearchRange(AText, ALength, AStartPos);
  for (size_t i = first; i < last; ++i) {
    bool in = AFind.find(AText[i]) != String::npos;
    if (in == WantIn) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

int FirstIndexOfAny(const String& AFind, const String& AText, int ALength, int AStartPos) {
  if (AFind.empty()) return 0;
  return FirstIndexMatching<true>(AFind, AText, ALength, AStartPos);
}

int FirstIndexNotOfAny(const String& AFind, const String& AText, int ALength, int AStartPos) {
  auto [first, last] = SearchRange(AText, ALength, AStartPos);
  if (first == last) return 0;
  if (AFind.empty()) return AStartPos;
  return FirstIndexMatching<false>(AFind, AText, ALength, AStartPos);
}

bool IsIPAddressText(const String& s) {
  bool error = false;
  IPv4TextToUInt32(s, error);
  if (!error) return true;
  return !CanonicalIPv6Text(s).empty();
}

bool IsHostNameText(const String& s) {
  if (!s.empty() && s[0] == u'.') return false;
  return !IsIPAddressText(s);
}

String CharRangeText(Char AMin, Char AMax) {
  String result;
  if (AMax < AMin) return result;
  result.reserve(static_cast<size_t>(AMax - AMin) + 1);
  for (unsigned c = AMin; c <= AMax; ++c) result += static_cast<Char>(c);
  return result;
}

}  // namespace wb
