// The header block of an HTTP message: one header per line ('name: value'),
// with continuation lines that begin with a space or a tab.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "http/IdGlobalProtocolsHeaders.h"
#include "platform/Classes.h"

namespace wb {

// Breaks AText after the last break character (outside double quotes) before
// the column passes AMaxCol, inserting ABreakStr at each break. An occurrence
// of ABreakStr already in the text counts as a break. Text without a break
// character is never broken.
String WrapHeaderText(const String& AText, const String& ABreakStr, const String& ABreakChars,
                      int AMaxCol);

class TIdHeaderList : public TStringList {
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

  // Line AIndex becomes the pieces of AParts joined (AIndex = Count():
  // they are appended), in the storage of the line it replaces: a list
  // rewritten line by line allocates only where a line outgrows the one
  // before it. Neither folds nor looks for a line of the same name.
  void PutLine(int AIndex, std::initializer_list<StringView> AParts);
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
  // Where PutLine joins its pieces; kept so that its capacity is reused.
  String FPutLine;
};

// The name of every line of a header list, found once and filed by name.
// Reading many fields of a list that does not change meanwhile then costs
// one walk of the list and one short lookup per field, instead of one walk
// per field; every lookup answers as the list's own IndexOfName, Values and
// Extract would. The list must outlive it and stay unchanged while it is
// used.
class TIdHeaderNames {
 public:
  explicit TIdHeaderNames(const TIdHeaderList& AList);

  int IndexOfName(StringView AName) const;
  String Values(StringView AName) const;
  void Extract(StringView AName, TStrings* ADest) const;

 private:
  struct Line {
    StringView Name;
    // The next line whose ASCII name falls in the same bucket; -1 at the
    // end of the bucket.
    int NextInBucket;
    bool AsciiName;
    bool Continuation;
  };
  // Case-insensitive names compare ASCII letters only, and a name with a
  // character above U+007F never equals an all-ASCII one; so ASCII names are
  // filed by a hash of their lower-case form, and only the rare other names
  // are searched line by line.
  static uint32_t HashOfAsciiName(StringView AName);
  int FirstInBucket(StringView AName) const;
  int NextMatch(int i, StringView AName, bool AAsciiName) const;
  bool Matches(const Line& ALine, StringView AName, bool AAsciiName) const;
  // Whether a walk from header to header, as the list's Extract steps, ever
  // stands on line i: a continuation line belongs to the header above it.
  bool StartsAHeader(int i) const;

  const TIdHeaderList& FList;
  std::vector<Line> FLines;
  // First line of each bucket of ASCII names; -1 when the bucket is empty.
  std::vector<int> FBuckets;
};

}  // namespace wb
