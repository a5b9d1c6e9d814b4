// The header block of an HTTP message: one header per line ('name: value'),
// with continuation lines that begin with a space or a tab.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/IdGlobalProtocolsHeaders.h"
#include "platform/Classes.h"

namespace wb {

// Breaks AText after the last break character (outside double quotes) before
// the column passes AMaxCol, inserting ABreakStr at each break. An occurrence
// of ABreakStr already in the text counts as a break. Text without a break
// character is never broken.
WIREBENCH_EXPORT String WrapHeaderText(const String& AText, const String& ABreakStr,
                                       const String& ABreakChars, int AMaxCol);

class WIREBENCH_EXPORT TIdHeaderList : public TStringList {
 public:
  explicit TIdHeaderList(TIdHeaderQuotingType AQuoteType);

  const String& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(const String& AValue) { FNameValueSeparator = AValue; }
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool AValue) { FUnfoldLines = AValue; }
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool AValue) { FFoldLines = AValue; }
  int FoldLength() const { return FFoldLinesLength; }
  void SetFoldLength(int AValue) { FFoldLinesLength = AValue; }
  TIdHeaderQuotingType QuoteType() const { return FQuoteType; }

  // First line (continuation lines included) whose name equals AName
  // without regard to case; -1 if none.
  int IndexOfName(const String& AName) const override;
  // The same, among the lines AFrom to ATo - 1 only.
  int IndexOfNameIn(StringView AName, int AFrom, int ATo) const;
  // The text before the first separator (without its trailing white space);
  // not trimmed, so 'Host :' names "Host ".
  String LineName(int i) const;

  // The unfolded value of the first header named AName; empty when absent.
  String Values(const String& AName) const;
  // Replaces the first header named AName in place, or appends it; an empty
  // value deletes it.
  void SetValue(const String& AName, const String& AValue);

  // The value of the header at line i; advances i past it (and past its
  // continuation lines when unfolding). Out of range: empty, i unchanged.
  String ReadFoldedValue(int& i) const;
  void SkipFoldedValue(int& i) const;

  // Appends the value of every header named AName to ADest, in order.
  void Extract(const String& AName, TStrings* ADest) const;
  // Appends 'name=value' for every header to ADest.
  void ConvertToStdValues(TStrings* ADest) const;

  // Appends a header even when one of that name exists.
  void AddValue(const String& AName, const String& AValue);
  // Appends each 'name=value' line of ASrc as a header line.
  void AddStdValues(const TStrings& ASrc);
  // Another header list's lines are copied verbatim; any other list is read
  // as 'name=value' lines.
  void AddStrings(const TStrings& Strings);
  void Assign(const TStrings& source);

  // Sets (or, with an empty AValue, removes) parameter AParam inside the
  // value of header AName.
  void SetHeaderParam(const String& AName, const String& AParam, const String& AValue);
  // The quoting SetHeaderParam uses inside the value of header AName.
  TIdHeaderQuotingType ParamQuoting(StringView AName) const;

  // Deletes the lines from AIndex to the end.
  void DeleteFrom(int AIndex);

  // The pieces a header line is written as; every piece after the first
  // begins with a space.
  std::vector<String> FoldHeaderLine(const String& AText) const;

 protected:
  void DeleteContinuationLines(int i);
  void ReplaceWithFolded(const String& AText, int i);

 private:
  String FNameValueSeparator = u": ";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLinesLength = 78;
  TIdHeaderQuotingType FQuoteType;
};

// The header fields that the typed records and the cookie reader look up,
// those most responses carry first.
enum class THeaderField : uint8_t {
  ContentType,
  ContentLength,
  Date,
  Server,
  Connection,
  TransferEncoding,
  ContentEncoding,
  CacheControl,
  SetCookie,
  Location,
  LastModified,
  ETag,
  Expires,
  AcceptRanges,
  ContentRange,
  ContentLanguage,
  ContentDisposition,
  ContentVersion,
  Pragma,
  ProxyConnection,
  WWWAuthenticate,
  ProxyAuthenticate,
  SetCookie2,
  Accept,
  AcceptCharSet,
  AcceptEncoding,
  AcceptLanguage,
  Host,
  From,
  Referer,
  UserAgent,
  Range,
  MethodOverride,
  None
};
inline constexpr size_t kHeaderFieldCount = static_cast<size_t>(THeaderField::None);

// The lines of a header list that carry the well-known fields, found in one
// walk of the list: reading the typed fields of a message then costs no
// search per field, and a value is made into text only where the caller
// keeps it. Every lookup answers as the list's own IndexOfName, Values and
// Extract would; a name that is not a known field is looked up in the list
// itself. The list must outlive this object and stay unchanged while it is
// used.
class WIREBENCH_EXPORT TIdHeaderNames {
 public:
  explicit TIdHeaderNames(const TIdHeaderList& AList);

  int IndexOfName(StringView AName) const;
  String Values(StringView AName) const;
  void Extract(StringView AName, TStrings* ADest) const;

  // The first line of the field; -1 when the field is absent.
  int IndexOf(THeaderField AField) const { return FSlots[Slot(AField)].First; }
  // The unfolded value of the first header of the field; empty when absent.
  // The view points into the list, or into AScratch when continuation lines
  // had to be joined.
  StringView Value(THeaderField AField, String& AScratch) const;
  // Extract for a known field.
  void Extract(THeaderField AField, TStrings* ADest) const;
  // Value, copied into ADest (whose storage is reused).
  void AssignValue(THeaderField AField, String& ADest) const;
  // Calls AEach(StringView) with the unfolded value of every header of the
  // field, in list order.
  template <class F>
  void ForEachValue(THeaderField AField, F&& AEach) const {
    const FieldLines& lines = FSlots[Slot(AField)];
    String scratch;
    for (int i = lines.First; i >= 0 && i <= lines.Last; ++i) {
      if (i == lines.First || IsLineOf(i, AField)) AEach(ValueAt(i, scratch));
    }
  }

  // The field a header name stands for (letter case aside); None for any
  // other name.
  static THeaderField FieldOfName(StringView AName);
  // The name of a known field as messages usually write it.
  static StringView NameOfField(THeaderField AField);

 private:
  struct FieldLines {
    int First = -1;
    int Last = -1;
  };
  static size_t Slot(THeaderField AField) { return static_cast<size_t>(AField); }
  bool IsLineOf(int i, THeaderField AField) const;
  StringView ValueAt(int i, String& AScratch) const;

  const TIdHeaderList& FList;
  // The separator as lines are split at it: without its trailing white space.
  StringView FSeparator;
  std::array<FieldLines, kHeaderFieldCount> FSlots{};
};

}  // namespace wb
