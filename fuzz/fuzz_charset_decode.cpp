// Decodes arbitrary bytes in every charset of the table: the first two bytes
// pick the charset, the rest is the body. Decoding must never crash or raise,
// and the text must encode back without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/IdGlobalBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wb;
  if (size < 2) return 0;
  const auto table = CharsetTable();
  const size_t pick = (static_cast<size_t>(data[0]) << 8 | data[1]) % table.size();
  const String charset = table[pick].Name;
  const TIdBytes body(data + 2, data + size);

  TMemoryStream stream;
  if (!body.empty()) stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  stream.SetPosition(0);
  const String text = ReadTextInCharset(stream, charset);
  if (stream.Position() != stream.Size()) std::abort();

  const auto encoding = EncodingForCharset(charset);
  if (encoding->GetString(body) != text) std::abort();  // one decoding, one result
  const TIdBytes back = encoding->GetBytes(text);
  (void)back;

  // The 8-bit fallback is exact both ways.
  const String latin = BytesToText(body, Get8BitEncoding());
  if (latin.size() != body.size() || TextToBytes(latin, Get8BitEncoding()) != body) std::abort();

  // Strict UTF-8 gives all or nothing.
  const String strict = TEncoding::UTF8()->GetString(body);
  if (!strict.empty() && TEncoding::UTF8()->GetBytes(strict) != body) std::abort();
  return 0;
}
