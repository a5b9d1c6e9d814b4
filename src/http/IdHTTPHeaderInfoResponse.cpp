/*
 * Fills and reads the response side of HTTP headers. Defaults are text/html in ISO-8859-1;
 * SetHeaders adds Content-Range and Accept-Ranges after the entity headers. ParseFields reads the
 * plain values and gathers the WWW-Authenticate and Proxy-Authenticate challenges into their own
 * lists.
 */
#include <string>

#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPHeaderInfoInternal.h"

namespace wb {

using headerinfo::DecimalText;

TIdResponseHeaderInfo::TIdResponseHeaderInfo()
    : FProxyAuthenticate(std::make_unique<TIdHeaderList>(QuoteHTTP)),
      FWWWAuthenticate(std::make_unique<TIdHeaderList>(QuoteHTTP)) {
  FContentType = u"text/html";
  FCharSet = u"ISO-8859-1";
  TIdResponseHeaderInfo::Clear();
}

TIdResponseHeaderInfo::~TIdResponseHeaderInfo() = default;

void TIdResponseHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  FAcceptRanges.clear();
  FLocation.clear();
  FServer.clear();
  FProxyAuthenticate->Clear();
  FWWWAuthenticate->Clear();
  // These are set after the base Clear, so a cleared response always holds these defaults.
  FContentType = u"text/html";
  FCharSet = u"ISO-8859-1";
}

// 'bytes 0-499/1234', 'bytes */1234' or 'bytes 500-999/*'.
void TIdResponseHeaderInfo::SetHeaders() {
  TIdEntityHeaderInfo::SetHeaders();
  // Start 0, end 499 and length 1234 give "bytes 0-499/1234"; a missing part becomes "*" and an
  // empty unit "bytes".
  if (HasContentRange() || HasContentRangeInstance()) {
    const String units = FContentRangeUnits.empty() ? String(u"bytes") : FContentRangeUnits;
    const String range =
        HasContentRange() ? DecimalText(FContentRangeStart) + u"-" + DecimalText(FContentRangeEnd)
                          : String(u"*");
    const String length =
        HasContentRangeInstance() ? DecimalText(FContentRangeInstanceLength) : String(u"*");
    WriteHeader(u"Content-Range", units + u" " + range + u"/" + length);
  }
  WriteHeader(u"Accept-Ranges", FAcceptRanges);
}

void TIdResponseHeaderInfo::ParseFields(const TIdHeaderNames& raw) {
  using F = THeaderField;
  TIdEntityHeaderInfo::ParseFields(raw);
  raw.AssignValue(F::Location, FLocation);
  raw.AssignValue(F::Server, FServer);
  raw.AssignValue(F::ProxyConnection, FProxyConnection);
  // Each list is cleared before extraction, so it holds only this response's challenges.
  FWWWAuthenticate->Clear();
  raw.Extract(F::WWWAuthenticate, FWWWAuthenticate.get());
  FProxyAuthenticate->Clear();
  raw.Extract(F::ProxyAuthenticate, FProxyAuthenticate.get());
  raw.AssignValue(F::AcceptRanges, FAcceptRanges);
}

}  // namespace wb
