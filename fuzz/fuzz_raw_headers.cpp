// Arbitrary header blocks through the typed records: parsing never raises,
// never crashes, leaves a consistent "Content-Length" state, and fills every
// field as one lookup by name per field in the header list would.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzText.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdGlobalProtocolsHeaders.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/AsciiText.h"

namespace {

using wb::fuzz::Check;

// A record that reports a length must hold a non-negative one, and a length marked invalid must
// leave the value at -1 with no length reported.
void CheckLength(const wb::TIdEntityHeaderInfo& ARecord) {
  if (ARecord.HasContentLength()) Check(ARecord.ContentLength() >= 0);
  if (ARecord.ContentLengthInvalid()) {
    Check(ARecord.ContentLength() == -1 && !ARecord.HasContentLength());
  }
}

using wb::String;

// Expected outcome of the length lines: Length stays -1 unless every value agrees; Invalid and
// Ignored are set by separate cases in ReferenceLength.
struct LengthState {
  int64_t Length = -1;
  bool Invalid = false;
  bool Ignored = false;
};

// Every value of every "Content-Length" line, split at commas, must be the
// same strict decimal number.
LengthState ReferenceLength(const wb::TIdHeaderList& ARaw) {
  wb::TStringList values;
  ARaw.Extract(u"Content-Length", &values);
  std::vector<int64_t> items;
  for (int i = 0; i < values.Count(); ++i) {
    const String value = values.Get(i);
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(u',', start);
      // When no comma remains, comma is npos, so comma - start is huge and substr takes the rest
      // of the value; "12, 12" gives the items 12 and 12.
      const String item(wb::TrimControlsAndSpace(value.substr(start, comma - start)));
      // An empty piece starts at -1 and skips the digit loop, so it counts as a bad item, like a
      // non-digit does.
      int64_t number = item.empty() ? -1 : 0;
      for (wb::Char c : item) {
        // Rejects a digit before the multiply can overflow: after 922337203685477580, the digit 7
        // still fits and gives INT64_MAX, but 8 exceeds (INT64_MAX - 8) / 10 and gives -1.
        if (c < u'0' || c > u'9' || number > (INT64_MAX - (c - u'0')) / 10) {
          number = -1;
          break;
        }
        number = number * 10 + (c - u'0');
      }
      items.push_back(number);
      if (comma == String::npos) break;
      start = comma + 1;
    }
  }
  LengthState state;
  // No "Content-Length" value leaves the default state: no length and neither flag.
  if (items.empty()) return state;
  // A lone bad value is ignored, whereas a bad value among several, as in "5, x", or two that
  // differ, as in "5,6", marks the length invalid.
  if (items.size() == 1 && items[0] < 0) {
    state.Ignored = true;
    return state;
  }
  for (int64_t item : items) {
    if (item < 0 || item != items[0]) {
      state.Invalid = true;
      return state;
    }
  }
  state.Length = items[0];
  return state;
}

void CheckAgainstLookups(wb::TIdResponseHeaderInfo& AResponse) {
  const wb::TIdHeaderList& raw = AResponse.RawHeaders();
  const std::pair<const String&, const char16_t*> texts[] = {
      {AResponse.CacheControl(), u"Cache-control"},
      {AResponse.Connection(), u"Connection"},
      {AResponse.ContentVersion(), u"Content-Version"},
      {AResponse.ContentDisposition(), u"Content-Disposition"},
      {AResponse.ContentEncoding(), u"Content-Encoding"},
      {AResponse.ContentLanguage(), u"Content-Language"},
      {AResponse.ETag(), u"ETag"},
      {AResponse.Pragma(), u"Pragma"},
      {AResponse.TransferEncoding(), u"Transfer-Encoding"},
      {AResponse.Location(), u"Location"},
      {AResponse.Server(), u"Server"},
      {AResponse.ProxyConnection(), u"Proxy-Connection"},
      {AResponse.AcceptRanges(), u"Accept-Ranges"},
  };
  // Each text field must equal a plain lookup of its header by the listed name.
  for (const auto& [field, name] : texts) Check(field == raw.Values(name));

  // The type as the general parameter parser splits it, from a fresh
  // response's "text/html" and "ISO-8859-1".
  const String value = raw.Values(u"Content-Type");
  String type;
  String charset;
  // With no "Content-Type" both type and charset stay empty; otherwise a missing charset parameter
  // becomes ISO-8859-1.
  if (!value.empty()) {
    String taken;
    type = wb::RemoveHeaderParam(value, u"charset", taken, wb::QuoteHTTP);
    if (taken.empty() && wb::HeaderMediaTypeIs(type, u"text")) taken = u"ISO-8859-1";
    charset = taken.empty() ? String(u"ISO-8859-1") : taken;
  }
  Check(AResponse.ContentType() == type && AResponse.CharSet() == charset);

  const LengthState length = ReferenceLength(raw);
  Check(AResponse.ContentLength() == length.Length);
  Check(AResponse.ContentLengthInvalid() == length.Invalid);
  Check(AResponse.ContentLengthIgnored() == length.Ignored);

  const String date = raw.Values(u"Date");
  // Date is compared only when present, but Last-Modified is compared even when absent, so the
  // record must match what the converter gives for empty text.
  if (!date.empty()) Check(AResponse.Date() == wb::InternetDateToLocal(date));
  Check(AResponse.LastModified() == wb::InternetDateToLocal(raw.Values(u"Last-Modified")));

  wb::TStringList challenges;
  raw.Extract(u"WWW-Authenticate", &challenges);
  // The challenges are every "WWW-Authenticate" value in order, compared as joined text.
  Check(challenges.Text() == AResponse.WWWAuthenticate().Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // A time zone failure during date conversion ends the run quietly; any other exception escapes
  // and is reported as a crash.
  try {
    wb::TIdResponseHeaderInfo response;
    // ParseRawHeaders reads the raw list, so the text must be set before it runs.
    response.RawHeaders().SetText(text);
    response.ParseRawHeaders();
    CheckLength(response);
    CheckAgainstLookups(response);
    // Each challenge comes from a header line, so there cannot be more challenges than lines.
    Check(response.WWWAuthenticate().Count() <= response.RawHeaders().Count());

    wb::TIdRequestHeaderInfo request;
    request.RawHeaders().SetText(text);
    request.ParseRawHeaders();
    CheckLength(request);
    const wb::TIdHeaderList& raw = request.RawHeaders();
    Check(request.Accept() == raw.Values(u"Accept"));
    Check(request.Host() == raw.Values(u"Host"));
    Check(request.UserAgent() == raw.Values(u"User-Agent"));
    Check(request.MethodOverride() == raw.Values(u"X-HTTP-Method-Override"));
    // Writing back either succeeds or refuses a line with a control
    // character; it never produces a line break inside a line.
    try {
      // SetHeaders rebuilds the raw list from the parsed fields, and each rebuilt line is then
      // checked.
      request.SetHeaders();
      for (int i = 0; i < request.RawHeaders().Count(); ++i) {
        const wb::String line = request.RawHeaders().Get(i);
        Check(line.find_first_of(u"\r\n") == wb::String::npos);
      }
    } catch (const wb::EIdException&) {
    }
  } catch (const wb::EIdFailedToRetreiveTimeZoneInfo&) {
  }
  return 0;
}
