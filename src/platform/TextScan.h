// Scans that protocol text runs through for every line it reads: finding a
// character in UTF-16 text, telling whether text is all ASCII, and widening
// bytes to UTF-16 characters one for one. On x86-64 they look at eight
// characters (or sixteen bytes) per step; elsewhere, and in a build with
// WIREBENCH_NO_SIMD, they are plain loops with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/Types.h"

#if WB_SSE2 && !defined(WIREBENCH_NO_SIMD)
#define WB_SSE2 1
#include <emmintrin.h>
#else
#define WB_SSE2 0
#endif

namespace wb {

namespace textscan {

// Position of the first character of text that AMatch accepts; npos when
// none does. AMatchEight asks the same of eight characters at once and
// returns a byte mask of the 16-bit lanes that match. Eight characters go
// per step; the last few are looked at together with the ones before them,
// which matched nothing, so a hit there can only be among the new ones.
template <class MatchEight, class Match>
inline size_t FindFirst(StringView text, [[maybe_unused]] MatchEight AMatchEight, Match AMatch) {
  const Char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if WB_SSE2
  const auto maskAt = [&](size_t at) {
    return AMatchEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
  };
  const auto firstHit = [](size_t at, int mask) {
    return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  };
  for (; i + 8 <= n; i += 8) {
    if (const int mask = maskAt(i)) return firstHit(i, mask);
  }
  if (i < n && n >= 8) {
    const int mask = maskAt(n - 8);
    return mask ? firstHit(n - 8, mask) : StringView::npos;
  }
#endif
  for (; i < n; ++i) {
    if (AMatch(p[i])) return i;
  }
  return StringView::npos;
}

}  // namespace textscan

#if WB_SSE2
#define WB_MATCH_EIGHT(body) [&](__m128i chunk) { return _mm_movemask_epi8(body); }
#else
#define WB_MATCH_EIGHT(body) 0
#endif

// Position of the first c in text; StringView::npos when there is none.
inline size_t FindChar(StringView text, Char c) {
#if WB_SSE2
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
#endif
  return textscan::FindFirst(text, WB_MATCH_EIGHT(_mm_cmpeq_epi16(chunk, wanted)),
                             [c](Char x) { return x == c; });
}

// Position of the first a or b in text, in one pass; npos when neither.
inline size_t FindEitherChar(StringView text, Char a, Char b) {
#if WB_SSE2
  const __m128i wantedA = _mm_set1_epi16(static_cast<short>(a));
  const __m128i wantedB = _mm_set1_epi16(static_cast<short>(b));
#endif
  return textscan::FindFirst(text,
                             WB_MATCH_EIGHT(_mm_or_si128(_mm_cmpeq_epi16(chunk, wantedA),
                                                         _mm_cmpeq_epi16(chunk, wantedB))),
                             [a, b](Char x) { return x == a || x == b; });
}

// Position of the first character at or below limit; npos when none is.
inline size_t FindCharAtOrBelow(StringView text, Char limit) {
#if WB_SSE2
  // A code unit is at or below limit exactly when subtracting limit with
  // saturation leaves 0.
  const __m128i ceiling = _mm_set1_epi16(static_cast<short>(limit));
  const __m128i zero = _mm_setzero_si128();
#endif
  return textscan::FindFirst(text,
                             WB_MATCH_EIGHT(_mm_cmpeq_epi16(_mm_subs_epu16(chunk, ceiling), zero)),
                             [limit](Char x) { return x <= limit; });
}

#undef WB_MATCH_EIGHT

inline bool ContainsChar(StringView text, Char c) {
  return FindChar(text, c) != StringView::npos;
}

// True when no character is above U+007F.
inline bool IsAllAscii(StringView text) {
  const Char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if WB_SSE2
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 8 <= n; i += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chunk, high), _mm_setzero_si128())) !=
        0xFFFF) {
      return false;
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// out[i] = in[i] for n bytes: each byte becomes the character of its code.
// With ANoteNulOrCR it also tells, in the same pass, whether any of the
// bytes is a NUL or a CR.
template <bool ANoteNulOrCR>
inline bool WidenBytesNoting(const uint8_t* in, size_t n, Char* out) {
  size_t i = 0;
  bool noted = false;
#if WB_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(13);
  __m128i seen = zero;
  const auto note = [&](__m128i bytes) {
    if constexpr (ANoteNulOrCR) {
      seen =
          _mm_or_si128(seen, _mm_or_si128(_mm_cmpeq_epi8(bytes, zero), _mm_cmpeq_epi8(bytes, cr)));
    }
  };
  const auto widen8 = [&](size_t at) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
    // The upper half of bytes is zero, which is not to be noted.
    note(_mm_unpacklo_epi64(bytes, _mm_set1_epi8(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    note(bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  if (i + 8 <= n) {
    widen8(i);
    i += 8;
  }
  // The last few bytes go with the ones before them, written again alike.
  if (i < n && n >= 8) {
    widen8(n - 8);
    i = n;
  }
  if constexpr (ANoteNulOrCR) noted = _mm_movemask_epi8(seen) != 0;
#endif
  for (; i < n; ++i) {
    out[i] = static_cast<Char>(in[i]);
    if constexpr (ANoteNulOrCR) noted |= in[i] == 0 || in[i] == 13;
  }
  return noted;
}

inline void WidenBytes(const uint8_t* in, size_t n, Char* out) {
  WidenBytesNoting<false>(in, n, out);
}

// Writes AText as 8-bit text writes it (a character above U+00FF becomes
// "?") and returns the end of what it wrote.
inline uint8_t* PutNarrow(uint8_t* AOut, StringView AText) {
  for (Char c : AText) *AOut++ = c <= 0xFF ? static_cast<uint8_t>(c) : uint8_t('?');
  return AOut;
}

// PutNarrow for a header line, with ASuspect set when the line holds a
// character below 14 (CR, LF and NUL among them) or above U+00FF. The fast
// pass narrows by truncation, which agrees with PutNarrow for every
// character up to U+00FF; a line with one above it is written again by
// PutNarrow, so both passes put out the same bytes by construction.
inline uint8_t* PutHeaderLine(uint8_t* AOut, StringView ALine, bool& ASuspect) {
  const Char* in = ALine.data();
  const size_t n = ALine.size();
  size_t i = 0;
  bool suspect = false;
#if WB_SSE2
  // c - 14 above 0xF1 (unsigned) is exactly a suspect character.
  const __m128i low = _mm_set1_epi16(14);
  const __m128i limit = _mm_set1_epi16(0xFF - 14);
  __m128i over = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    over = _mm_or_si128(over, _mm_subs_epu16(_mm_sub_epi16(chunk, low), limit));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut + i), _mm_packus_epi16(chunk, chunk));
  }
  suspect = _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF;
#endif
  for (; i < n; ++i) {
    suspect |= static_cast<uint16_t>(in[i] - 14) > 0xFF - 14;
    AOut[i] = static_cast<uint8_t>(in[i]);
  }
  if (suspect) {
    ASuspect = true;
    return PutNarrow(AOut, ALine);
  }
  return AOut + n;
}

// Whether text is the pieces of parts joined; the bytes are compared, as
// only equality is asked.
inline bool IsJoinedText(StringView text, std::initializer_list<StringView> parts) {
  size_t at = 0;
  for (StringView part : parts) {
    if (part.empty()) continue;
    if (text.size() - at < part.size() ||
        std::memcmp(text.data() + at, part.data(), part.size() * sizeof(Char)) != 0) {
      return false;
    }
    at += part.size();
  }
  return at == text.size();
}

}  // namespace wb
