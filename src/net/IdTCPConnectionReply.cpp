/*
 * Parses and checks three-digit line replies. HasRFCCode decides whether a line carries a code,
 * and IsEndMarker uses it to find the last line. SetFormattedReply takes the code from the first
 * coded line and keeps each line's text without it.
 */
#include "net/IdTCPConnectionReply.h"

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"

namespace wb {

namespace {

constexpr size_t kRFCCodeLength = 3;

bool HasRFCCode(const String& ALine) {
  if (ALine.size() < kRFCCodeLength) return false;
  for (size_t i = 0; i < kRFCCodeLength; ++i) {
    if (!IsDecimalDigit(ALine[i])) return false;
  }
  // True for "250", "250 OK" and "250-x"; false for "250X" or "25".
  return ALine.size() == kRFCCodeLength || ALine[kRFCCodeLength] == u' ' ||
         ALine[kRFCCodeLength] == u'-';
}

}  // namespace

int TIdReply::NumericCode() const {
  return TrimmedToIntDef(FCode, 0);
}

void TIdReply::SetNumericCode(int AValue) {
  // Zero clears the code, matching NumericCode's 0 for no code.
  FCode = AValue == 0 ? String() : FromUtf8(std::to_string(AValue));
}

void TIdReply::Assign(const TIdReply& ASource) {
  if (&ASource == this) return;
  FCode = ASource.FCode;
  FText.Assign(ASource.FText);
}

void TIdReply::Clear() {
  FCode.clear();
  FText.Clear();
}

std::unique_ptr<TIdReply> TIdReplyRFC::Create() {
  return std::make_unique<TIdReplyRFC>();
}

bool TIdReplyRFC::IsEndMarker(const String& ALine) const {
  // A line without a code cannot continue a coded reply: it ends it, so
  // that a peer speaking another protocol cannot keep the reader waiting.
  if (!HasRFCCode(ALine)) return true;
  return ALine.size() == kRFCCodeLength || ALine[kRFCCodeLength] != u'-';
}

void TIdReplyRFC::SetFormattedReply(const TStrings& ALines) {
  Clear();
  for (int i = 0; i < ALines.Count(); ++i) {
    const String line = ALines.Get(i);
    if (HasRFCCode(line)) {
      // Later coded lines, such as the closing "250 " of a continued reply, keep the first code.
      if (FCode.empty()) FCode = line.substr(0, kRFCCodeLength);
      // Skips the code and the one space or dash after it.
      FText.Add(line.size() > kRFCCodeLength ? line.substr(kRFCCodeLength + 1) : String());
    } else {
      FText.Add(line);
    }
  }
}

void TIdReplyRFC::RaiseReplyError() const {
  String text;
  for (int i = 0; i < FText.Count(); ++i) {
    if (i > 0) text += u"\r\n";
    text += FText.Get(i);
  }
  throw EIdReplyRFCError(NumericCode(), text);
}

}  // namespace wb
