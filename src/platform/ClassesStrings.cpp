/*
 * Implements the string list. TStrings builds searching, name=value access, joining and splitting
 * of text and loading or saving through an encoding on virtual primitives such as Get, Put,
 * GetObject, PutObject, InsertObject, Delete and Count. TStringList supplies those over a vector
 * of line and object pairs, checking each index. Bulk changes are bracketed by BeginUpdate and
 * EndUpdate.
 */
#include "platform/ClassesStrings.h"

#include <algorithm>
#include <string>

#include "platform/AsciiText.h"
#include "platform/Format.h"
#include "platform/Messages.h"

namespace wb {

namespace {

// The byte-order marks that select a decoding, longest first.
struct Preamble {
  TBytes Bytes;
  TEncoding* (*Encoding)();
};

}  // namespace

TStrings::~TStrings() = default;

// Unless case sensitive, compares code units after ASCII upper-casing: "abc" against "ABD" gives
// -1, and a prefix sorts first, so "ab" against "ABC" gives -1.
int TStrings::CompareStrings(const String& a, const String& b) const {
  if (FCaseSensitive) return a.compare(b);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const Char x = AsciiUpper(a[i]);
    const Char y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void TStrings::RaiseIndexError(int index) const {
  throw EStringListError(Format(RSListIndexError, {index}));
}

int TStrings::Add(const String& line) {
  const int index = Count();
  InsertObject(index, line, nullptr);
  return index;
}

int TStrings::AddObject(const String& line, TObject* object) {
  const int index = Add(line);
  PutObject(index, object);
  return index;
}

void TStrings::Insert(int index, const String& line) {
  InsertObject(index, line, nullptr);
}

void TStrings::AddStrings(const TStrings& source) {
  BeginUpdate();
  // Count is read once, so adding a list to itself doubles it.
  const int count = source.Count();
  for (int i = 0; i < count; ++i) AddObject(source.Get(i), source.GetObject(i));
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  // Without this check, Clear would empty the source before copying it.
  if (&source == this) return;
  BeginUpdate();
  Clear();
  AddStrings(source);
  EndUpdate();
}

int TStrings::IndexOf(const String& line) const {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    if (CompareStrings(Get(i), line) == 0) return i;
  }
  return -1;
}

// Splits at the first separator only, so "a=b=c" has the name "a"; a line without a separator
// never matches.
int TStrings::IndexOfName(const String& name) const {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    const String line = Get(i);
    const size_t separator = line.find(FNameValueSeparator);
    if (separator != String::npos && CompareStrings(line.substr(0, separator), name) == 0) {
      return i;
    }
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    if (GetObject(i) == object) return i;
  }
  return -1;
}

String TStrings::Names(int index) const {
  const String line = Get(index);
  const size_t separator = line.find(FNameValueSeparator);
  return separator == String::npos ? String() : line.substr(0, separator);
}

String TStrings::ValueFromIndex(int index) const {
  if (index < 0) return String();
  const String line = Get(index);
  const size_t separator = line.find(FNameValueSeparator);
  return separator == String::npos ? String() : line.substr(separator + 1);
}

// An empty value deletes the line. A negative index appends an empty line, whose name is empty, so
// the value v gives the line "=v".
void TStrings::SetValueFromIndex(int index, const String& value) {
  if (!value.empty()) {
    if (index < 0) index = Add(String());
    Put(index, Names(index) + FNameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

String TStrings::Values(const String& name) const {
  const int index = IndexOfName(name);
  return index >= 0 ? ValueFromIndex(index) : String();
}

// Only the first line with the name is changed or deleted, and the name is written as the caller
// spelled it.
void TStrings::SetValue(const String& name, const String& value) {
  int index = IndexOfName(name);
  if (!value.empty()) {
    if (index < 0) index = Add(String());
    Put(index, name + FNameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

// Every line, the last included, ends with CR LF; an empty list gives empty text.
String TStrings::Text() const {
  String text;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    text += Get(i);
    text += u"\r\n";
  }
  return text;
}

// "a\r\nb\rc\n" gives the lines a, b and c: a break at the end adds no empty line, while "a\n\nb"
// gives a, an empty line and b.
void TStrings::SetText(const String& text) {
  BeginUpdate();
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    Add(text.substr(start, end - start));
    // CR LF is one break; a lone CR or LF is one break too.
    if (end < text.size() && text[end] == u'\r') {
      ++end;
      if (end < text.size() && text[end] == u'\n') ++end;
    } else if (end < text.size()) {
      ++end;
    }
    start = end;
  }
  EndUpdate();
}

// Reads from the current position to the end, keeping only the bytes Read returned.
void TStrings::LoadFromStream(TStream& stream, TEncoding* encoding) {
  const int64_t remaining = stream.Size() - stream.Position();
  TBytes bytes(static_cast<size_t>(std::max<int64_t>(remaining, 0)));
  bytes.resize(static_cast<size_t>(std::max<int64_t>(stream.Read(bytes.data(), remaining), 0)));

  const Preamble preambles[] = {{{0xEF, 0xBB, 0xBF}, &TEncoding::UTF8},
                                {{0xFF, 0xFE}, &TEncoding::Unicode},
                                {{0xFE, 0xFF}, &TEncoding::BigEndianUnicode}};
  TEncoding* decoding = encoding != nullptr ? encoding : TEncoding::Default();
  size_t skip = 0;
  // A byte-order mark overrides the given encoding and is skipped before decoding.
  for (const auto& preamble : preambles) {
    if (bytes.size() >= preamble.Bytes.size() &&
        std::equal(preamble.Bytes.begin(), preamble.Bytes.end(), bytes.begin())) {
      decoding = preamble.Encoding();
      skip = preamble.Bytes.size();
      break;
    }
  }
  SetText(decoding->GetString(bytes.data() + skip, bytes.size() - skip));
}

// The preamble comes first, and an empty one writes nothing.
void TStrings::SaveToStream(TStream& stream, TEncoding* encoding) const {
  TEncoding* target = encoding != nullptr ? encoding : TEncoding::Default();
  const TBytes preamble = target->GetPreamble();
  stream.WriteBuffer(preamble.data(), static_cast<int64_t>(preamble.size()));
  const TBytes bytes = target->GetBytes(Text());
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- TStringList ---------------------------------------------------------

String TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Line;
}

void TStringList::Put(int index, const String& line) {
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].Line = line;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  FItems[static_cast<size_t>(index)].Object = object;
}

// index may equal Count, which appends.
void TStringList::InsertObject(int index, const String& line, TObject* object) {
  if (index < 0 || index > Count()) RaiseIndexError(index);
  FItems.insert(FItems.begin() + index, Item{line, object});
}

// Count appends an empty line. The object is cleared, and the reference may be invalidated by a
// later insert that grows the vector.
String& TStringList::LineForRewrite(int index) {
  if (index == Count()) {
    FItems.emplace_back();
  } else {
    CheckIndex(index);
  }
  Item& item = FItems[static_cast<size_t>(index)];
  item.Object = nullptr;
  return item.Line;
}

// Moves the line in without going through InsertObject.
int TStringList::Add(String&& line) {
  FItems.push_back(Item{std::move(line), nullptr});
  return Count() - 1;
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

}  // namespace wb
