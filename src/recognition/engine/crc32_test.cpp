// Our CRC-32 against zlib's on every form the processor runs: lengths
// around the fast code's 16- and 64-byte steps, starts off any alignment,
// and a record checked in pieces.
#include "recognition/engine/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace slv::recognition::engine {
namespace {

std::vector<std::pair<const char*, Crc32Fn>> forms() {
    std::vector<std::pair<const char*, Crc32Fn>> f = {{"portable", &crc32_portable}, {"chosen", &zip_crc32}};
    if (Crc32Fn c = crc32_clmul()) f.emplace_back("clmul", c);
    return f;
}

std::vector<unsigned char> random_bytes(size_t n) {
    std::mt19937 rng(7);
    std::vector<unsigned char> b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

uint32_t zlib_crc(uint32_t c, const unsigned char* p, size_t n) { return uint32_t(crc32_z(c, p, n)); }

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
    const std::vector<unsigned char> b = random_bytes((1 << 20) + 64);
    const size_t lengths[] = {0, 1, 3, 8, 15, 16, 17, 31, 48, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 1000, 4099,
                              (1 << 20) + 3};
    for (const auto& [name, f] : forms())
        for (size_t n : lengths)
            for (size_t off : {0, 1, 4, 7, 8, 15, 16, 33}) {
                SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " off=" + std::to_string(off));
                EXPECT_EQ(f(0, b.data() + off, n), zlib_crc(0, b.data() + off, n));
            }
}

TEST(Crc32, ContinuesAcrossPieces) {
    const std::vector<unsigned char> b = random_bytes(300000);
    const uint32_t whole = zlib_crc(0, b.data(), b.size());
    for (const auto& [name, f] : forms())
        for (size_t piece : {1, 13, 64, 100, 4096, 65537}) {
            SCOPED_TRACE(std::string(name) + " piece=" + std::to_string(piece));
            uint32_t c = 0;
            for (size_t at = 0; at < b.size(); at += piece) c = f(c, b.data() + at, std::min(piece, b.size() - at));
            EXPECT_EQ(c, whole);
        }
}

// Runs of one byte (zeros, ones) and a single flipped bit: the folding's
// constants are wrong for some of these if they are wrong at all.
TEST(Crc32, EqualsZlibOnPlainRunsAndDetectsOneFlippedBit) {
    for (unsigned char v : {0x00, 0xFF, 0x80}) {
        const std::vector<unsigned char> b(70000, v);
        for (const auto& [name, f] : forms()) EXPECT_EQ(f(0, b.data(), b.size()), zlib_crc(0, b.data(), b.size())) << name;
    }
    std::vector<unsigned char> b = random_bytes(5000);
    const uint32_t good = zip_crc32(0, b.data(), b.size());
    for (size_t at : {0, 17, 2500, 4999}) {
        b[at] ^= 0x10;
        for (const auto& [name, f] : forms()) EXPECT_NE(f(0, b.data(), b.size()), good) << name << " at " << at;
        b[at] ^= 0x10;
    }
}

}  // namespace
}  // namespace slv::recognition::engine
