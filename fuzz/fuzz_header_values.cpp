// Arbitrary header values through the value parsers: splitting, quoting,
// replacing and removing parameters never raise or loop, and a parameter
// written with the dialect's quoting reads back unchanged.
#include <cstddef>
#include <cstdint>

#include "FuzzText.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "platform/Classes.h"

namespace {

using wb::fuzz::Check;
using wb::fuzz::TextOf;

using wb::Char;
using wb::String;
using wb::TIdHeaderQuotingType;

// Strips every character with code 32 or below from both ends, so control characters count as
// blanks: " \ta b\n" gives "a b".
String Trim(const String& s) {
  size_t first = 0;
  while (first < s.size() && s[first] <= 32) ++first;
  size_t last = s.size();
  while (last > first && s[last - 1] <= 32) --last;
  return s.substr(first, last - first);
}

void CheckParsing(const String& text, TIdHeaderQuotingType quoting) {
  const String main = wb::HeaderMainValue(text);
  // The main value must have no leading or trailing blanks and no ';' in it.
  Check(main == Trim(main) && main.find(u';') == String::npos);

  wb::TStringList items;
  wb::SplitHeaderParams(text, &items, quoting);
  for (int i = 0; i < items.Count(); ++i) {
    const String item = items.Get(i);
    const size_t eq = item.find(u'=');
    // Each split item must be name=value with at least one character on each side, so "=v" or "p="
    // fails the check.
    Check(eq != String::npos && eq > 0 && eq + 1 < item.size());
  }

  String old;
  const String replaced = wb::ReplaceHeaderParam(text, u"p", u"v", old, quoting);
  // Replacing a parameter keeps the main value at the front, and gives an empty result when there
  // is no main value.
  Check(main.empty() ? replaced.empty() : replaced.starts_with(main));
  // The result is discarded; this call only has to return without raising or looping.
  wb::RemoveHeaderParam(text, text, old, quoting);

  // The text as a parameter value survives quoting and splitting.
  const String value = Trim(text);
  // An empty value is skipped, because the item "p=" would have nothing after '='.
  if (!value.empty()) {
    wb::TStringList back;
    wb::SplitHeaderParams(wb::ReplaceHeaderParam(u"a/b", u"p", value, quoting), &back, quoting);
    Check(back.Count() == 1 && back.Get(0) == u"p=" + value);
  }
}

// Where the plain-charset shortcut answers, it answers as the general
// parameter parser does.
void CheckPlainCharset(const String& text) {
  wb::StringView main;
  wb::StringView charset;
  // Comparison happens only where the shortcut answers; a declined split proves nothing.
  if (!wb::SplitPlainCharset(text, main, charset)) return;
  String old;
  const String rest = wb::RemoveHeaderParam(text, u"charset", old, wb::QuoteHTTP);
  Check(old == charset && !old.empty());
  Check(rest == main);
  Check(wb::HeaderMainValue(text) == main);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = TextOf(data, size);
  for (auto quoting : {wb::QuotePlain, wb::QuoteRFC822, wb::QuoteMIME, wb::QuoteHTTP}) {
    CheckParsing(text, quoting);
  }

  CheckPlainCharset(text);
  // Wrapping the text puts it both as the charset value and before a fixed charset.
  CheckPlainCharset(u"text/html; charset=" + text);
  CheckPlainCharset(text + u";charset=utf-8");

  String s = text;
  if (!s.empty()) {
    wb::FetchQuotedValue(s);
    // Each fetch must consume something, or a loop calling it could spin forever.
    Check(s.size() < text.size());
  }
  wb::HeaderMediaTypeIs(text, u"text");
  wb::MediaTypeIs(text, text);
  wb::IsHostNameText(text);
  const int start = size > 0 ? data[0] % 8 : 1;
  // Length runs from -4 to 11, so negative lengths are exercised too.
  const int length = size > 1 ? static_cast<int>(data[1] % 16) - 4 : -1;
  const int any = wb::FirstIndexOfAny(u";,=\"", text, length, start);
  // A result is either 0 or lies between start and the text's size.
  Check(any == 0 || (any >= start && static_cast<size_t>(any) <= text.size()));
  const int notAny = wb::FirstIndexNotOfAny(u" \t", text, length, start);
  Check(notAny == 0 || (notAny >= start && static_cast<size_t>(notAny) <= text.size()));
  return 0;
}
