// URI handling of arbitrary URL text: split, compose, resolve, encode and
// decode must never crash or hang; composing a parsed URL and parsing it
// again must give the same text, and encoding then decoding must restore it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/IdExceptionCore.h"
#include "http/IdURI.h"

namespace {

wb::String ComposeOrEmpty(wb::TIdURI& uri) {
  try {
    return uri.GetFullURI({wb::ofAuthInfo, wb::ofBookmark});
  } catch (const wb::EIdURIException&) {
    return wb::String();
  }
}

void CheckRoundTrip(const wb::String& text) {
  wb::TIdURI uri(text);
  uri.GetPathAndParams();
  const wb::String composed = ComposeOrEmpty(uri);
  if (composed.empty()) return;
  wb::TIdURI again(composed);
  if (ComposeOrEmpty(again) != composed) __builtin_trap();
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
  if (!resolved.starts_with(u"/")) __builtin_trap();
}

void CheckCoding(const wb::String& text) {
  if (wb::TIdURI::URLDecode(wb::TIdURI::ParamsEncode(text)) != text) __builtin_trap();
  if (wb::TIdURI::URLDecode(wb::TIdURI::PathEncode(text)) != text) __builtin_trap();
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
