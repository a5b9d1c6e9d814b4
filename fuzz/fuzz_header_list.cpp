// Arbitrary header blocks through the header list: whole-text set, unfolding,
// lookup by name and extraction never raise or loop, and folding a value
// only moves white space around.
#include <cstddef>
#include <cstdint>
#include <set>

#include "FuzzText.h"
#include "core/IdGlobalStrings.h"
#include "http/IdHeaderList.h"

namespace {

using wb::fuzz::Check;
using wb::fuzz::TextOf;

using wb::Char;
using wb::String;

String WithoutWhite(const String& s) {
  String out;
  for (Char c : s) {
    if (c > 32) out += c;
  }
  return out;
}

bool IsTrimmed(const String& s) {
  return s.empty() || (s.front() > 32 && s.back() > 32);
}

// The first line whose name is the same text, by the plain comparison.
int ReferenceIndexOfName(const wb::TIdHeaderList& list, const String& name) {
  for (int i = 0; i < list.Count(); ++i) {
    if (wb::SameTextNoCase(list.LineName(i), name)) return i;
  }
  return -1;
}

// Every header read in order; each read must move forward.
void CheckUnfolding(const wb::TIdHeaderList& list) {
  std::set<String> names;
  int headers = 0;
  int i = 0;
  while (i < list.Count()) {
    const int before = i;
    String name = list.LineName(i);
    Check(IsTrimmed(list.ReadFoldedValue(i)));
    Check(i > before);
    if (names.size() < 8) names.insert(name);
    ++headers;
  }
  wb::TStringList std;
  list.ConvertToStdValues(&std);
  Check(std.Count() == headers);
  const wb::TIdHeaderNames found(list);
  // The same names in other letter cases are looked up as well.
  std::set<String> queries = names;
  for (const String& name : names) {
    String flipped = name;
    for (Char& c : flipped) {
      if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) c ^= 0x20;
    }
    queries.insert(flipped);
    // With non-ASCII characters that case folding may pair with ASCII
    // letters: such a name need not be in the list, but every lookup must
    // agree on whether it is.
    String folded = name;
    for (Char& c : folded) {
      if (c == u'k' || c == u'K') c = u'\u212A';
      if (c == u's' || c == u'S') c = u'\u017F';
    }
    Check(list.IndexOfName(folded) == ReferenceIndexOfName(list, folded));
    Check(found.IndexOfName(folded) == list.IndexOfName(folded));
  }
  for (const String& name : queries) {
    wb::TStringList values;
    list.Extract(name, &values);
    // The names found once answer exactly as the list does.
    wb::TStringList foundValues;
    found.Extract(name, &foundValues);
    Check(foundValues.Text() == values.Text());
    Check(found.IndexOfName(name) == list.IndexOfName(name));
    Check(list.IndexOfName(name) == ReferenceIndexOfName(list, name));
    Check(found.Values(name) == list.Values(name));
    Check(values.Count() >= 1 && values.Count() <= headers);
    // A lookup by name also sees continuation lines, whose names are empty
    // or begin with a space or tab; any other name starts a header.
    const bool onlyHeaderStarts =
        !list.UnfoldLines() || (!name.empty() && name[0] != u' ' && name[0] != u'\t');
    if (onlyHeaderStarts) Check(values.Get(0) == list.Values(name));
  }
  wb::TIdHeaderList back(wb::QuoteHTTP);
  back.AddStdValues(std);
  Check(back.Count() == std.Count());
}

// Every known field filed in one walk answers as the list's lookups by
// name do.
void CheckKnownFields(const wb::TIdHeaderList& list) {
  const wb::TIdHeaderNames found(list);
  for (size_t k = 0; k < wb::kHeaderFieldCount; ++k) {
    const auto field = static_cast<wb::THeaderField>(k);
    const String name(wb::TIdHeaderNames::NameOfField(field));
    Check(wb::TIdHeaderNames::FieldOfName(name) == field);
    Check(found.IndexOf(field) == list.IndexOfName(name));
    String scratch;
    Check(String(found.Value(field, scratch)) == list.Values(name));
    wb::TStringList theirs;
    list.Extract(name, &theirs);
    int n = 0;
    bool same = true;
    found.ForEachValue(field, [&](wb::StringView value) {
      same = same && n < theirs.Count() && theirs.Get(n) == value;
      ++n;
    });
    Check(same && n == theirs.Count());
  }
}

// A line "#c..." begins with a known name instead of "#c" (chosen by c,
// in upper case when c is odd), so that mutations reach every field, in
// every letter case, with any rest of the line.
void PutKnownNames(wb::TIdHeaderList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const String line = list.Get(i);
    if (line.size() < 2 || line[0] != u'#') continue;
    const Char c = line[1];
    String name(
        wb::TIdHeaderNames::NameOfField(static_cast<wb::THeaderField>(c % wb::kHeaderFieldCount)));
    if (c % 2 == 1) {
      for (Char& n : name) {
        if (n >= u'a' && n <= u'z') n = static_cast<Char>(n - 32);
      }
    }
    list.Put(i, name + line.substr(2));
  }
}

// Printable values folded at any limit read back with the same non-blank
// characters, and every piece after the first is a continuation line.
void CheckFoldRoundTrip(const String& text, int limit) {
  String value;
  for (Char c : text) value += static_cast<Char>(32 + c % 95);
  wb::TIdHeaderList list(wb::QuoteHTTP);
  list.SetFoldLength(limit);
  list.Add(u"A: 1");
  list.SetValue(u"X-Fuzz", value);
  list.Add(u"B: 2");
  int i = list.IndexOfName(u"X-Fuzz");
  String read = list.ReadFoldedValue(i);
  if (WithoutWhite(value).empty()) {
    Check(read.empty());
  } else {
    Check(WithoutWhite(read) == WithoutWhite(value));
    Check(i == list.Count() - 1);
  }
  Check(list.Values(u"B") == u"2");
  list.SetValue(u"x-fuzz", u"");
  Check(list.Count() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int limit = static_cast<int>(data[0] % 100) - 10;
  const String text = TextOf(data + 1, size - 1);

  wb::TIdHeaderList list(wb::QuoteHTTP);
  list.SetText(text);
  CheckUnfolding(list);
  list.SetUnfoldLines(false);
  CheckUnfolding(list);

  wb::TIdHeaderList known(wb::QuoteHTTP);
  known.SetText(text);
  PutKnownNames(known);
  for (const wb::StringView separator : {u": ", u"=", u" : "}) {
    known.SetNameValueSeparator(String(separator));
    for (const bool unfold : {true, false}) {
      known.SetUnfoldLines(unfold);
      CheckKnownFields(known);
    }
  }

  list.SetFoldLength(limit);
  std::vector<String> pieces = list.FoldHeaderLine(text);
  String joined;
  for (const String& piece : pieces) joined += piece;
  Check(WithoutWhite(joined) == WithoutWhite(text));

  CheckFoldRoundTrip(text, limit);
  list.SetFoldLines(true);
  list.SetUnfoldLines(true);
  list.SetHeaderParam(u"Content-Type", u"charset", text);
  list.SetValue(text, text);
  return 0;
}
