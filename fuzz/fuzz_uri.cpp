// URI handling of arbitrary URL text: split, compose, resolve, encode and
// decode must never crash or hang; composing a parsed URL and parsing it
// again must give the same fields (the scheme's default port aside, which
// composing leaves out), and encoding then decoding must restore the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzText.h"
#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdURI.h"

namespace {

wb::String ComposeOrEmpty(wb::TIdURI& uri) {
  try {
    return uri.GetFullURI({wb::ofAuthInfo, wb::ofBookmark});
  } catch (const wb::EIdURIException&) {
    return wb::String();
  }
}

bool IsDefaultPort(const wb::TIdURI& AURI) {
  return (wb::SameTextNoCase(AURI.Protocol(), u"HTTP") && AURI.Port() == u"80") ||
         (wb::SameTextNoCase(AURI.Protocol(), u"HTTPS") && AURI.Port() == u"443") ||
         (wb::SameTextNoCase(AURI.Protocol(), u"FTP") && AURI.Port() == u"21");
}

bool SameFields(const wb::TIdURI& AFirst, const wb::TIdURI& AAgain) {
  const wb::String port = IsDefaultPort(AFirst) ? wb::String() : AFirst.Port();
  return AFirst.Protocol() == AAgain.Protocol() && AFirst.Username() == AAgain.Username() &&
         AFirst.Password() == AAgain.Password() && AFirst.Host() == AAgain.Host() &&
         port == AAgain.Port() && AFirst.Path() == AAgain.Path() &&
         AFirst.Document() == AAgain.Document() && AFirst.Params() == AAgain.Params() &&
         AFirst.Bookmark() == AAgain.Bookmark() && AFirst.IPVersion() == AAgain.IPVersion();
}

void CheckRoundTrip(const wb::String& text) {
  wb::TIdURI uri(text);
  uri.GetPathAndParams();
  const wb::String composed = ComposeOrEmpty(uri);
  if (composed.empty()) return;
  const wb::TIdURI again(composed);
  wb::fuzz::Check(SameFields(uri, again));
  try {
    wb::TIdURI::URLEncode(text);
  } catch (const wb::EIdURIException&) {
  }
}

void CheckResolve(const wb::String& text) {
  // The first NUL splits the input into base and relative path.
  const size_t cut = text.find(u'\0');
  const wb::String base = u"/" + text.substr(0, cut);
  const wb::String path = cut == wb::String::npos ? wb::String() : text.substr(cut + 1);
  const wb::String resolved = wb::ResolvePath(base, path, u"/");
  // Never above the root: a rooted base keeps the result rooted.
  wb::fuzz::Check(resolved.starts_with(u"/"));
}

void CheckCoding(const wb::String& text) {
  wb::fuzz::Check(wb::TIdURI::URLDecode(wb::TIdURI::ParamsEncode(text)) == text);
  wb::fuzz::Check(wb::TIdURI::URLDecode(wb::TIdURI::PathEncode(text)) == text);
  wb::TIdURI::URLDecode(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String text = wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckRoundTrip(text);
  CheckResolve(text);
  CheckCoding(text);
  return 0;
}
