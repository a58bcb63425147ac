#include "recognition/engine/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SLV_CRC_CLMUL 1
#endif

namespace slv::recognition::engine {

namespace {

// Slicing by eight: table k gives the remainder of a byte followed by k
// zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables tables = make_tables();

// The register without zlib's inversions on entry and exit.
uint32_t raw_portable(uint32_t c, const unsigned char* p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;  // little-endian: the first byte is the low one
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^ tables[4][lo >> 24] ^
            tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^ tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) c = (c >> 8) ^ tables[0][(c ^ *p) & 0xFF];
    return c;
}

#ifdef SLV_CRC_CLMUL

// Folding with carry-less products: four 16-byte lanes advance 64 bytes at
// a time, are folded into one, and a Barrett reduction gives the 32-bit
// remainder. The constants are powers of x modulo the polynomial (bits
// reflected): x^(4·128±32) for the four-lane fold, x^(128±32) for one lane,
// x^64 for the last fold, then the polynomial and its Barrett quotient.
#define SLV_CLMUL __attribute__((target("pclmul,sse4.1")))

SLV_CLMUL inline __m128i load(const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x's low half times k's low, x's high times k's high, the two added.
SLV_CLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

SLV_CLMUL uint32_t raw_clmul(uint32_t c, const unsigned char* p, size_t n) {
    if (n < 64) return raw_portable(c, p, n);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(c)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i k4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; n >= 64; p += 64, n -= 64) {
        x1 = _mm_xor_si128(fold(x1, k4), load(p));
        x2 = _mm_xor_si128(fold(x2, k4), load(p + 16));
        x3 = _mm_xor_si128(fold(x3, k4), load(p + 32));
        x4 = _mm_xor_si128(fold(x4, k4), load(p + 48));
    }
    const __m128i k1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x1 = _mm_xor_si128(fold(x1, k1), x2);
    x1 = _mm_xor_si128(fold(x1, k1), x3);
    x1 = _mm_xor_si128(fold(x1, k1), x4);
    for (; n >= 16; p += 16, n -= 16) x1 = _mm_xor_si128(fold(x1, k1), load(p));

    // 128 bits to 64, appending the 32 zero bits the remainder needs.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(k1, x1, 0x01), _mm_srli_si128(x1, 8));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x00);
    c = uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
    return raw_portable(c, p, n);
}

uint32_t clmul(uint32_t crc, const void* data, size_t n) {
    return ~raw_clmul(~crc, static_cast<const unsigned char*>(data), n);
}

Crc32Fn pick_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") ? &clmul : nullptr;
}

#else

Crc32Fn pick_clmul() { return nullptr; }

#endif

}  // namespace

uint32_t crc32_portable(uint32_t crc, const void* data, size_t n) {
    return ~raw_portable(~crc, static_cast<const unsigned char*>(data), n);
}

Crc32Fn crc32_clmul() {
    static const Crc32Fn f = pick_clmul();
    return f;
}

uint32_t zip_crc32(uint32_t crc, const void* data, size_t n) {
    static const Crc32Fn best = crc32_clmul() ? crc32_clmul() : &crc32_portable;
    return best(crc, data, n);
}

}  // namespace slv::recognition::engine
