// Header value helpers: main values and parameters of values such as
// 'text/html; charset=utf-8', quoting per dialect, media type tests,
// character-class searches and the address tests of cookie domain checks.
// None of these raise on malformed input.
#pragma once

#include "platform/Types.h"

namespace wb {

class TStrings;

// Quoting dialect used when a parameter value is written back.
enum class TIdHeaderQuotingType { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };
using enum TIdHeaderQuotingType;

// Characters 0..32, the dialect's special characters, then character 127.
const String& HeaderSeparators(TIdHeaderQuotingType AQuoteType);

// The text before the first ";", trimmed.
WIREBENCH_EXPORT String HeaderMainValue(const String& AHeaderLine);

// Appends one 'name=value' line to AItems for every parameter after the main
// value; parameters with an empty name or value are dropped.
WIREBENCH_EXPORT void SplitHeaderParams(const String& AHeaderLine, TStrings* AItems,
                                        TIdHeaderQuotingType AQuoteType);

// Takes the quoted string at the start of s (s[0] is the opening quote) and
// removes it, and everything up to the next ";", from s. An unterminated
// quoted string yields the empty text.
WIREBENCH_EXPORT String FetchQuotedValue(String& s);

WIREBENCH_EXPORT String QuoteParamValue(const String& AValue, TIdHeaderQuotingType AQuoteType);

// The header value with AParam set to AValue (removed when AValue is empty),
// every parameter rewritten in canonical form; VOld receives the old value.
WIREBENCH_EXPORT String ReplaceHeaderParam(const String& AHeaderLine, const String& AParam,
                                           const String& AValue, String& VOld,
                                           TIdHeaderQuotingType AQuoteType);
WIREBENCH_EXPORT String ReplaceHeaderParam(const String& AHeaderLine, const String& AParam,
                                           const String& AValue, TIdHeaderQuotingType AQuoteType);
WIREBENCH_EXPORT String RemoveHeaderParam(const String& AHeaderLine, const String& AParam,
                                          String& VOld, TIdHeaderQuotingType AQuoteType);

// For a value of the usual form 'type; charset=token' (one parameter, a
// plain token, white space only around the two parts): its main value and
// its charset, exactly as HeaderMainValue and RemoveHeaderParam with
// "charset" and QuoteHTTP give them. False for any other form, which then
// takes the general parameter parser.
WIREBENCH_EXPORT bool SplitPlainCharset(StringView AHeaderLine, StringView& VMainValue,
                                        StringView& VCharSet);

// Whether AValue is AMediaType ("text/html"), or one of its subtypes when
// AMediaType has none ("text"); letter case aside.
WIREBENCH_EXPORT bool MediaTypeIs(StringView AValue, StringView AMediaType);
// MediaTypeIs for the main value of a header value.
WIREBENCH_EXPORT bool HeaderMediaTypeIs(StringView AHeaderLine, StringView AMediaType);

// 1-based position of the first character at or after AStartPos, within
// ALength characters (negative: all the rest), that is (not) in AFind; 0 when
// none.
WIREBENCH_EXPORT int FirstIndexOfAny(const String& AFind, const String& AText, int ALength = -1,
                                     int AStartPos = 1);
WIREBENCH_EXPORT int FirstIndexNotOfAny(const String& AFind, const String& AText, int ALength = -1,
                                        int AStartPos = 1);

WIREBENCH_EXPORT bool IsIPAddressText(const String& s);
WIREBENCH_EXPORT bool IsHostNameText(const String& s);

WIREBENCH_EXPORT String CharRangeText(Char AMin, Char AMax);

}  // namespace wb
