// Scans that protocol text runs through for every line it reads: finding a
// character in UTF-16 text, telling whether text is all ASCII, and widening
// bytes to UTF-16 characters one for one. On x86-64 they look at eight
// characters (or sixteen bytes) per step; elsewhere they are plain loops with
// the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/Types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wb {

// Position of the first c in text; StringView::npos when there is none.
inline size_t FindChar(StringView text, Char c) {
  const Char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c) return i;
  }
  return StringView::npos;
}

// Position of the first a or b in text, in one pass; npos when neither.
inline size_t FindEitherChar(StringView text, Char a, Char b) {
  const Char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wantedA = _mm_set1_epi16(static_cast<short>(a));
  const __m128i wantedB = _mm_set1_epi16(static_cast<short>(b));
  for (; i + 8 <= n; i += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi16(chunk, wantedA), _mm_cmpeq_epi16(chunk, wantedB));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) return i;
  }
  return StringView::npos;
}

inline bool ContainsChar(StringView text, Char c) {
  return FindChar(text, c) != StringView::npos;
}

// True when no character is above U+007F.
inline bool IsAllAscii(StringView text) {
  const Char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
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
inline void WidenBytes(const uint8_t* in, size_t n, Char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<Char>(in[i]);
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
