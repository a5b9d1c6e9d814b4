// Where a Location leads: arbitrary head bytes, read as 8-bit text, go
// through the client's reference split and merge. Nothing may crash or
// hang; a merged path stays rooted and keeps no "." or ".." segment, and
// removing dot segments a second time changes nothing.
#include <cstddef>
#include <cstdint>

#include "http/IdHTTPInternal.h"

namespace {

bool HasDotSegment(const wb::String& APath) {
  size_t start = 0;
  while (start <= APath.size()) {
    size_t end = APath.find(u'/', start);
    if (end == wb::String::npos) end = APath.size();
    const wb::StringView segment = wb::StringView(APath).substr(start, end - start);
    if (segment == u"." || segment == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wb::String raw(data, data + size);
  const wb::String location = wb::httpdetail::LocationFromHeadText(raw);
  const wb::httpdetail::TUriReference ref = wb::httpdetail::SplitUriReference(location);
  if (ref.Text.find(u'#') != wb::String::npos && !ref.HasAuthority) __builtin_trap();
  if (ref.HasAuthority) return 0;
  const wb::String merged = wb::httpdetail::MergeReferencePath(u"/b/c/d;p", ref.Text);
  if (!merged.starts_with(u"/")) __builtin_trap();
  if (HasDotSegment(merged)) __builtin_trap();
  if (wb::httpdetail::RemoveDotSegments(merged) != merged) __builtin_trap();
  return 0;
}
