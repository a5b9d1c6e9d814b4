// Code pages converted by glibc's iconv. Descriptors are opened once per
// code page and direction and kept in a process-wide pool: opening one costs
// far more than a short conversion, and closing the last descriptor of a
// code page unloads its glibc module, which the next text in that code page
// loads again under the loader's global lock. A conversion borrows a
// descriptor for itself alone, so one encoding object can be used by several
// threads at once, and stateful encodings (ISO-2022, UTF-7) always start and
// end in their initial shift state.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/EncodingConverters.h"
#include "platform/Messages.h"

namespace wb {

namespace {

struct CodePageName {
  int CodePage;
  const char* IconvName;
};

// Windows code page to iconv name. Code pages converted by hand (1200, 1201,
// 20127, 65001) are not here; a code page missing from the table has no
// converter.
constexpr CodePageName kIconvNames[] = {
    {37, "IBM037"},          {437, "IBM437"},
    {500, "IBM500"},         {708, "ASMO-708"},
    {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},          {852, "CP852"},
    {855, "CP855"},          {857, "CP857"},
    {858, "CP858"},          {860, "CP860"},
    {861, "CP861"},          {862, "CP862"},
    {863, "CP863"},          {864, "CP864"},
    {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},          {870, "IBM870"},
    {874, "WINDOWS-874"},    {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},
    {1026, "IBM1026"},       {1047, "IBM1047"},
    {1140, "IBM1140"},       {1141, "IBM1141"},
    {1142, "IBM1142"},       {1143, "IBM1143"},
    {1144, "IBM1144"},       {1145, "IBM1145"},
    {1146, "IBM1146"},       {1147, "IBM1147"},
    {1148, "IBM1148"},       {1149, "IBM1149"},
    {1250, "CP1250"},        {1251, "CP1251"},
    {1252, "CP1252"},        {1253, "CP1253"},
    {1254, "CP1254"},        {1255, "CP1255"},
    {1256, "CP1256"},        {1257, "CP1257"},
    {1258, "CP1258"},        {1361, "JOHAB"},
    {10000, "MACINTOSH"},    {10007, "CP10007"},
    {10017, "MACUKRAINIAN"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},       {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},     {20106, "DIN_66003"},
    {20107, "SEN_850200_B"}, {20108, "NS_4551-1"},
    {20261, "T.61-8BIT"},    {20269, "ISO_6937"},
    {20273, "IBM273"},       {20277, "IBM277"},
    {20278, "IBM278"},       {20280, "IBM280"},
    {20284, "IBM284"},       {20285, "IBM285"},
    {20290, "IBM290"},       {20297, "IBM297"},
    {20420, "IBM420"},       {20423, "IBM423"},
    {20424, "IBM424"},       {20866, "KOI8-R"},
    {20871, "IBM871"},       {20880, "IBM880"},
    {20905, "IBM905"},       {20932, "EUC-JP"},
    {20936, "GB2312"},       {20949, "EUC-KR"},
    {21025, "IBM1025"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},  {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},  {50930, "IBM930"},
    {50933, "IBM933"},       {50935, "IBM935"},
    {50937, "IBM937"},       {50939, "IBM939"},
    {51932, "EUC-JP"},       {51936, "EUC-CN"},
    {51949, "EUC-KR"},       {54936, "GB18030"},
    {65000, "UTF-7"},
};

// Upper-cased, with "-", "_" and "." dropped, so that "ISO-8859-1",
// "iso88591" and "ISO_8859-1" compare equal.
std::string NormalizedCodeset(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '-' || c == '_' || c == '.') continue;
    out += AsciiUpper(c);
  }
  return out;
}

// Codesets the C library reports whose names differ from our iconv names.
struct CodesetAlias {
  const char* Codeset;
  int CodePage;
};
constexpr CodesetAlias kCodesetAliases[] = {
    {"ANSI_X3.4-1968", 1252},
    {"ASCII", 1252},
    {"UTF-8", 65001},
    {"GB2312", 936},
    {"GBK", 936},
    {"BIG5", 950},
    {"TIS-620", 874},
    {"SJIS", 932},
    {"SHIFT_JIS", 932},
    {"WINDOWS-31J", 932},
    {"EUC-KR", 51949},
    {"EUC-JP", 20932},
    {"UHC", 949},
};

constexpr size_t kIconvError = static_cast<size_t>(-1);

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

enum TIconvDirection { idDecode, idEncode };

// The open descriptors of one code page that no conversion is using, per
// direction, and whether iconv has the code page at all.
class TIconvPool {
 public:
  TIconvPool() = default;
  TIconvPool(const TIconvPool&) = delete;
  TIconvPool& operator=(const TIconvPool&) = delete;
  ~TIconvPool() {
    for (const auto& idle : FIdle) {
      for (const iconv_t cd : idle) iconv_close(cd);
    }
  }

  void SetName(const char* AIconvName) { FName = AIconvName; }
  const char* Name() const { return FName; }

  // Answered once: a descriptor of each direction is opened and kept for the
  // first conversions. Only an unknown conversion is remembered as missing;
  // another failure (out of memory) is tried again next time.
  bool Available() {
    const std::lock_guard lock(FLock);
    if (FState == psUnknown) {
      const iconv_t decoder = Open(idDecode);
      const int decodeError = errno;
      const iconv_t encoder = Open(idEncode);
      const int encodeError = errno;
      if (decoder != kNoDescriptor && encoder != kNoDescriptor) {
        FIdle[idDecode].push_back(decoder);
        FIdle[idEncode].push_back(encoder);
        FState = psPresent;
      } else {
        if (decoder != kNoDescriptor) iconv_close(decoder);
        if (encoder != kNoDescriptor) iconv_close(encoder);
        const bool unknown = (decoder == kNoDescriptor && decodeError == EINVAL) ||
                             (encoder == kNoDescriptor && encodeError == EINVAL);
        if (unknown) FState = psMissing;
        return false;
      }
    }
    return FState == psPresent;
  }

  // An idle descriptor, or a new one when every open one is in use;
  // kNoDescriptor when iconv cannot open one.
  iconv_t Take(TIconvDirection ADirection) {
    {
      const std::lock_guard lock(FLock);
      std::vector<iconv_t>& idle = FIdle[ADirection];
      if (!idle.empty()) {
        const iconv_t cd = idle.back();
        idle.pop_back();
        return cd;
      }
    }
    return Open(ADirection);
  }

  // Back to the initial shift state, then idle again.
  void Give(TIconvDirection ADirection, iconv_t ACd) {
    iconv(ACd, nullptr, nullptr, nullptr, nullptr);
    const std::lock_guard lock(FLock);
    FIdle[ADirection].push_back(ACd);
  }

 private:
  enum TState { psUnknown, psPresent, psMissing };

  iconv_t Open(TIconvDirection ADirection) const {
    return ADirection == idDecode ? iconv_open("UTF-16LE", FName) : iconv_open(FName, "UTF-16LE");
  }

  const char* FName = nullptr;
  std::mutex FLock;
  TState FState = psUnknown;
  std::array<std::vector<iconv_t>, 2> FIdle;
};

// One pool per entry of kIconvNames, for the life of the process.
struct TIconvPools {
  TIconvPools() {
    for (size_t i = 0; i < Pools.size(); ++i) Pools[i].SetName(kIconvNames[i].IconvName);
  }
  std::array<TIconvPool, std::size(kIconvNames)> Pools;
};

TIconvPool* PoolForCodePage(int codePage) {
  static TIconvPools pools;
  for (size_t i = 0; i < std::size(kIconvNames); ++i) {
    if (kIconvNames[i].CodePage == codePage) return &pools.Pools[i];
  }
  return nullptr;
}

// A descriptor borrowed from a pool for one conversion and given back on
// every path.
class IconvDescriptor {
 public:
  IconvDescriptor(TIconvPool& APool, TIconvDirection ADirection)
      : FPool(APool), FDirection(ADirection), FHandle(APool.Take(ADirection)) {
    if (FHandle == kNoDescriptor) throw EEncodingError(RSInvalidCodePage);
  }
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  ~IconvDescriptor() { FPool.Give(FDirection, FHandle); }
  iconv_t Get() const { return FHandle; }

 private:
  TIconvPool& FPool;
  TIconvDirection FDirection;
  iconv_t FHandle;
};

// An output buffer that grows whenever iconv reports E2BIG.
class GrowingOutput {
 public:
  explicit GrowingOutput(size_t initial) : FData(initial < 16 ? 16 : initial, '\0') {}

  char** Cursor() {
    FCursor = FData.data() + FUsed;
    return &FCursor;
  }
  size_t* Left() {
    FLeft = FData.size() - FUsed;
    return &FLeft;
  }
  // Records how far the last iconv call wrote.
  void Commit() { FUsed = static_cast<size_t>(FCursor - FData.data()); }
  void Grow() { FData.resize(FData.size() * 2); }
  void Append(const char* bytes, size_t count) {
    while (FData.size() - FUsed < count) Grow();
    std::memcpy(FData.data() + FUsed, bytes, count);
    FUsed += count;
  }
  std::string Take() {
    FData.resize(FUsed);
    return std::move(FData);
  }

 private:
  std::string FData;
  size_t FUsed = 0;
  char* FCursor = nullptr;
  size_t FLeft = 0;
};

// Runs iconv over the whole input. onInvalid is called for a sequence iconv
// cannot convert (EILSEQ) or that is cut off at the end (EINVAL, with
// atEnd set); it writes a substitute and returns how many input bytes to
// skip.
template <typename OnInvalid>
std::string Convert(const IconvDescriptor& cd, const char* input, size_t inputSize,
                    size_t initialOutput, OnInvalid onInvalid) {
  GrowingOutput out(initialOutput);
  char* in = const_cast<char*>(input);
  size_t inLeft = inputSize;
  while (inLeft > 0) {
    char** cursor = out.Cursor();
    size_t* left = out.Left();
    const size_t result = iconv(cd.Get(), &in, &inLeft, cursor, left);
    const int error = errno;
    out.Commit();
    if (result != kIconvError) break;
    if (error == E2BIG) {
      out.Grow();
    } else if (error == EILSEQ || error == EINVAL) {
      const size_t skip = onInvalid(out, in, inLeft, error == EINVAL);
      in += skip;
      inLeft -= skip;
    } else {
      onInvalid(out, in, inLeft, true);
      break;
    }
  }
  // Return a stateful encoding to its initial state.
  for (;;) {
    char** cursor = out.Cursor();
    size_t* left = out.Left();
    const size_t result = iconv(cd.Get(), nullptr, nullptr, cursor, left);
    const int error = errno;
    out.Commit();
    if (result != kIconvError || error != E2BIG) break;
    out.Grow();
  }
  return out.Take();
}

bool IsHighSurrogate(uint16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(uint16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

uint16_t UnitAt(const char* bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) |
                               (static_cast<uint8_t>(bytes[1]) << 8));
}

class TIconvEncoding : public TWholeBufferEncoding {
 public:
  TIconvEncoding(int codePage, TIconvPool& pool)
      : TWholeBufferEncoding(codePage, FromUtf8(pool.Name())), FPool(pool) {}

  std::unique_ptr<TEncoding> Clone() const override {
    return std::make_unique<TIconvEncoding>(GetCodePage(), FPool);
  }
  // Generous bounds: escape sequences of stateful encodings and four-byte
  // sequences of GB18030 and UTF-32 all fit.
  int GetMaxByteCount(int charCount) const override { return (charCount + 1) * 8; }
  int GetMaxCharCount(int byteCount) const override { return byteCount + 1; }
  TBytes GetPreamble() const override {
    if (GetCodePage() == 12000) return {0xFF, 0xFE, 0x00, 0x00};
    if (GetCodePage() == 12001) return {0x00, 0x00, 0xFE, 0xFF};
    return {};
  }

 protected:
  TBytes EncodeAll(const Char* chars, size_t charCount) const override {
    if (charCount == 0) return {};
    const IconvDescriptor cd(FPool, idEncode);
    std::string input(charCount * 2, '\0');
    for (size_t i = 0; i < charCount; ++i) {
      input[2 * i] = static_cast<char>(chars[i] & 0xFF);
      input[2 * i + 1] = static_cast<char>(chars[i] >> 8);
    }
    // A character the code page lacks becomes the code page's own "?".
    auto substitute = [&cd](GrowingOutput& out, const char* in, size_t inLeft, bool atEnd) {
      char question[] = {'?', '\0'};
      char* qIn = question;
      size_t qLeft = sizeof question;
      char buffer[16];
      char* bOut = buffer;
      size_t bLeft = sizeof buffer;
      if (iconv(cd.Get(), &qIn, &qLeft, &bOut, &bLeft) != kIconvError) {
        out.Append(buffer, static_cast<size_t>(bOut - buffer));
      }
      if (atEnd || inLeft < 2) return inLeft;
      const size_t unit = 2;
      if (inLeft >= 4 && IsHighSurrogate(UnitAt(in)) && IsLowSurrogate(UnitAt(in + 2)))
        return 2 * unit;
      return unit;
    };
    const std::string out = Convert(cd, input.data(), input.size(), charCount, substitute);
    return TBytes(out.begin(), out.end());
  }

  String DecodeAll(const uint8_t* bytes, size_t byteCount) const override {
    if (byteCount == 0) return {};
    const IconvDescriptor cd(FPool, idDecode);
    // A byte that starts no valid sequence becomes U+FFFD and decoding goes
    // on with the next byte; a sequence cut off at the end becomes one U+FFFD.
    auto substitute = [](GrowingOutput& out, const char*, size_t inLeft, bool atEnd) {
      static constexpr char kReplacement[] = {'\xFD', '\xFF'};
      out.Append(kReplacement, sizeof kReplacement);
      return atEnd ? inLeft : size_t{1};
    };
    const std::string out =
        Convert(cd, reinterpret_cast<const char*>(bytes), byteCount, byteCount * 2, substitute);
    String text(out.size() / 2, Char(0));
    for (size_t i = 0; i < text.size(); ++i) text[i] = UnitAt(out.data() + 2 * i);
    return text;
  }

 private:
  TIconvPool& FPool;
};

}  // namespace

const char* IconvNameForCodePage(int codePage) {
  for (const auto& entry : kIconvNames) {
    if (entry.CodePage == codePage) return entry.IconvName;
  }
  return nullptr;
}

int CodePageForCodeset(std::string_view codeset) {
  const std::string wanted = NormalizedCodeset(codeset);
  if (wanted.empty()) return 1252;
  for (const auto& alias : kCodesetAliases) {
    if (NormalizedCodeset(alias.Codeset) == wanted) return alias.CodePage;
  }
  // Otherwise the code page whose iconv name is the codeset.
  for (const auto& entry : kIconvNames) {
    if (NormalizedCodeset(entry.IconvName) == wanted) return entry.CodePage;
  }
  return 1252;
}

std::unique_ptr<TEncoding> CreateIconvEncoding(int codePage) {
  TIconvPool* pool = PoolForCodePage(codePage);
  if (pool == nullptr || !pool->Available()) throw EEncodingError(RSInvalidCodePage);
  return std::make_unique<TIconvEncoding>(codePage, *pool);
}

}  // namespace wb
