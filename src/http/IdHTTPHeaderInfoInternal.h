// Helpers shared by the header record sources; not part of the public API.
#pragma once

#include <climits>
#include <cstdint>

#include "http/IdHeaderList.h"
#include "platform/Types.h"

namespace wb::headerinfo {

// The decimal text of AValue, independent of the user's locale.
String DecimalText(int64_t AValue);

// Raises EIdException when a header line to be written would carry CR, LF or
// NUL in AName or AValue. The message names the header, never its value
// (which may hold credentials).
void CheckHeaderText(const String& AName, const String& AValue);
// CheckHeaderText, and a character above U+00FF (which 8-bit text cannot
// carry) raises too, naming the header.
void CheckHeaderWireText(const String& AName, const String& AValue);

// While it lives, values written into the list go out on one line whatever
// their length: folded request headers are refused by today's servers.
class UnfoldedWrites {
 public:
  explicit UnfoldedWrites(TIdHeaderList& AList) : FList(AList), FSaved(AList.FoldLength()) {
    FList.SetFoldLength(INT_MAX);
  }
  ~UnfoldedWrites() { FList.SetFoldLength(FSaved); }
  UnfoldedWrites(const UnfoldedWrites&) = delete;
  UnfoldedWrites& operator=(const UnfoldedWrites&) = delete;

 private:
  TIdHeaderList& FList;
  int FSaved;
};

// Writes AName: AValue into AList by its Values write when AValue is not
// empty, after CheckHeaderText.
void WriteCheckedValue(TIdHeaderList& AList, const String& AName, const String& AValue);

}  // namespace wb::headerinfo
