/*
 * Checks verify with the RFC's fixed vectors, with signatures made at run time by Signer, and with
 * encodings built by hand through to_le. Most refusals start from a signature that verifies and
 * change one part of it, so the false result can be traced to that change. The primitives are also
 * tested directly, at the edge values of point decoding and through the group laws, since verify
 * is built from them.
 */
#include "online/ed25519.h"
#include "online/test_signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace slv::online::ed {
namespace {

// Takes two digits per byte; a single digit left at the end is dropped.
std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// mpz_export writes just the significant bytes, lowest first, so the zero-filled buffer supplies
// the rest: 1 becomes 01 and 31 zero bytes. n must be below 2^256, or the export would run past
// the buffer.
std::string to_le(const mpz_class& n) {
    std::string out(32, '\0');
    size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, n.get_mpz_t());
    return out;
}

// The point x = 0, y = 1, which changes nothing when added.
Point neutral() { return Point{0, 1, 1, 0}; }

struct Vector {
    const char *pub, *msg, *sig;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
const Vector RFC[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, RfcVectorsVerifyAndAnyChangedByteFails) {
    for (const auto& v : RFC) {
        std::string pub = unhex(v.pub), msg = unhex(v.msg), sig = unhex(v.sig);
        EXPECT_TRUE(verify(pub, msg, sig)) << v.pub;
        for (size_t i = 0; i < msg.size(); ++i) {
            std::string m = msg;
            m[i] ^= 0x01;
            EXPECT_FALSE(verify(pub, m, sig)) << "message byte " << i;
        }
        EXPECT_FALSE(verify(pub, msg + "x", sig));
        // Indexes 0 to 31 fall in R, 32 to 63 in s. At byte 63 the flip adds 2^254 to s, which
        // puts it above L, so the range check refuses it.
        for (size_t i : {0, 17, 31, 32, 45, 63}) {  // bytes of R and of s
            std::string s = sig;
            s[i] ^= 0x40;
            EXPECT_FALSE(verify(pub, msg, s)) << "signature byte " << i;
        }
        std::string wrong_key = pub;
        // The key is also part of the hashed text, so the change alters k as well as the point A.
        wrong_key[3] ^= 0x02;
        EXPECT_FALSE(verify(wrong_key, msg, sig));
    }
}

using slv::test::Signer;

TEST(Ed25519, OpenSslSignaturesVerifyUnderTheirKeyOnly) {
    Signer a, b;
    // R and the key put 64 bytes before the message, so length 64 hashes exactly 128 bytes, one
    // full SHA-512 block before padding.
    for (size_t len : {0, 1, 31, 64, 200, 5000}) {
        std::string msg(len, '\0');
        if (len) RAND_bytes(reinterpret_cast<unsigned char*>(msg.data()), int(len));
        std::string sig = a.sign(msg);
        EXPECT_TRUE(verify(a.pub(), msg, sig)) << len;
        EXPECT_FALSE(verify(b.pub(), msg, sig)) << len;
        EXPECT_FALSE(verify(a.pub(), msg, b.sign(msg))) << len;
    }
}

TEST(Ed25519, WrongLengthsAreFalse) {
    Signer a;
    std::string msg = "update.json", sig = a.sign(msg), pub = a.pub();
    ASSERT_TRUE(verify(pub, msg, sig));
    EXPECT_FALSE(verify(pub.substr(0, 31), msg, sig));
    // Adding the char appends a real zero byte, giving a key of 33 bytes.
    EXPECT_FALSE(verify(pub + '\0', msg, sig));
    EXPECT_FALSE(verify(pub, msg, sig.substr(0, 63)));
    EXPECT_FALSE(verify(pub, msg, sig + '\0'));
    EXPECT_FALSE(verify("", msg, ""));
}

TEST(Ed25519, ScalarAtOrAboveOrderIsRefused) {
    Signer a;
    std::string msg = "manifest", sig = a.sign(msg);
    mpz_class s = from_le(sig.substr(32));
    // L*G is the neutral point, so s and s + L give the same product with G.
    mpz_class big = s + L();
    ASSERT_LT(big, mpz_class(1) << 256);  // still fits into 32 bytes
    std::string forged = sig.substr(0, 32) + to_le(big);
    // The equation still holds for s + L, only the range check refuses it.
    auto R = _decompress(sig.substr(0, 32));
    auto A = _decompress(a.pub());
    ASSERT_TRUE(R && A);
    // Rebuilds k as verify does: R, key, message, hashed and reduced modulo L.
    mpz_class k = from_le(_sha512(sig.substr(0, 32) + a.pub() + msg)) % L();
    EXPECT_TRUE(_eq(_mul(big, G()), _add(*R, _mul(k, *A))));
    EXPECT_FALSE(verify(a.pub(), msg, forged));
    // s equal to L is the smallest refused value.
    EXPECT_FALSE(verify(a.pub(), msg, sig.substr(0, 32) + to_le(L())));
}

TEST(Ed25519, EdgeEncodings) {
    // y = p in the low 255 bits: non-canonical, refused.
    EXPECT_FALSE(_decompress(to_le(p())));
    EXPECT_FALSE(_xrecover(p(), 0));
    // y = 1: x = 0; with the sign bit set it is refused, clear it is the neutral point.
    std::string one = to_le(1);
    std::string one_signed = one;
    // The last byte holds bits 248 to 255, so 0x80 sets just the sign bit; the byte was zero
    // before.
    one_signed[31] = char(0x80);
    EXPECT_FALSE(_decompress(one_signed));
    auto n = _decompress(one);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->X, 0);
    EXPECT_EQ(n->Y, 1);
    EXPECT_EQ(n->Z, 1);
    EXPECT_EQ(n->T, 0);
    // y = 2 has no x on the curve.
    EXPECT_FALSE(_decompress(to_le(2)));
    // A key that does not decode makes verify return false, with no exception.
    EXPECT_FALSE(verify(to_le(2), "m", std::string(64, '\0')));
    // x = 0 also for y = p - 1, and 0 is a value, not a failure.
    ASSERT_TRUE(_xrecover(1, 0));
    EXPECT_EQ(*_xrecover(1, 0), 0);
    // (p - 1)^2 is 1 modulo p, so y^2 - 1 vanishes and x is 0, as for y = 1. The sign bit asks for
    // an odd x, which 0 cannot give.
    ASSERT_TRUE(_xrecover(p() - 1, 0));
    EXPECT_EQ(*_xrecover(p() - 1, 0), 0);
    EXPECT_FALSE(_xrecover(p() - 1, 1));
    // Too short or too long encodings.
    EXPECT_FALSE(_decompress(std::string(31, '\0')));
    EXPECT_FALSE(_decompress(std::string(33, '\0')));
}

TEST(Ed25519, GroupLaws) {
    // The base point's y = 4/5 in little-endian bytes, hence the 58 in front. The clear top bit
    // selects the even x.
    std::string base = unhex("5866666666666666666666666666666666666666666666666666666666666666");
    auto g = _decompress(base);
    ASSERT_TRUE(g);
    EXPECT_TRUE(_eq(*g, G()));
    EXPECT_TRUE(_eq(_mul(L(), G()), neutral()));
    Point z = _mul(0, G());
    // Compares coordinates directly: with s = 0 the loop does not run and the starting value comes
    // back as it is.
    EXPECT_EQ(z.X, 0);
    EXPECT_EQ(z.Y, 1);
    EXPECT_EQ(z.Z, 1);
    EXPECT_EQ(z.T, 0);
    EXPECT_TRUE(_eq(_add(G(), G()), _mul(2, G())));
    // Multiples repeat with period L, so L + 5 and 5 give the same point.
    EXPECT_TRUE(_eq(_mul(L() + 5, G()), _mul(5, G())));
    EXPECT_FALSE(_eq(_mul(5, G()), _mul(6, G())));
    EXPECT_EQ(_sha512("abc").size(), 64u);
}

TEST(Ed25519, NeutralKeyAndSignatureAreAcceptedAsTheRulesSay) {
    // No small-order test: the neutral point as key and as R with s = 0
    // satisfies the cofactorless equation for every message.
    std::string one = to_le(1);
    // 0*G is neutral, and neutral + k*neutral is neutral for whatever k the message gives, so both
    // sides agree.
    EXPECT_TRUE(verify(one, "any message", one + std::string(32, '\0')));
}

}  // namespace
}  // namespace slv::online::ed
