#include "online/ed25519.h"

#include <openssl/sha.h>

namespace slv::online::ed {

namespace {

// mpz_mod gives a result from 0 to p - 1 even for negative input, so -1 becomes p - 1; the %
// operator would keep the minus sign.
mpz_class modp(const mpz_class& a) {
    mpz_class r;
    mpz_mod(r.get_mpz_t(), a.get_mpz_t(), p().get_mpz_t());
    return r;
}

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
    mpz_class r;
    mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
    return r;
}

// Fermat's little theorem: a^(p-2) is the inverse of a. Zero gives zero, not an error.
mpz_class inv(const mpz_class& a) { return powm(modp(a), p() - 2, p()); }

}  // namespace

const mpz_class& p() {
    static const mpz_class v = (mpz_class(1) << 255) - 19;
    return v;
}

const mpz_class& L() {
    static const mpz_class v = (mpz_class(1) << 252) + mpz_class("27742317777372353535851937790883648493");
    return v;
}

const mpz_class& d() {
    static const mpz_class v = modp(mpz_class(-121665) * inv(121666));
    return v;
}

// A square root of -1 modulo p, used by _xrecover to correct its first candidate.
const mpz_class& I() {
    static const mpz_class v = powm(2, (p() - 1) / 4, p());
    return v;
}

const Point& G() {
    static const Point v = [] {
        mpz_class y = modp(4 * inv(5));
        mpz_class x = *_xrecover(y, 0);
        return Point{x, y, 1, modp(x * y)};
    }();
    return v;
}

mpz_class from_le(std::string_view b) {
    mpz_class r;
    if (!b.empty()) mpz_import(r.get_mpz_t(), b.size(), -1, 1, 0, 0, b.data());
    return r;
}

std::string _sha512(std::string_view m) {
    unsigned char out[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(m.data()), m.size(), out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::optional<mpz_class> _xrecover(const mpz_class& y, int sign) {
    if (y >= p()) return std::nullopt;
    mpz_class y2 = y * y;
    mpz_class x2 = modp((y2 - 1) * inv(d() * y2 + 1));
    if (x2 == 0) {
        if (sign == 1) return std::nullopt;
        return mpz_class(0);
    }
    mpz_class x = powm(x2, (p() + 3) / 8, p());
    if (modp(x * x - x2) != 0) x = modp(x * I());
    if (modp(x * x - x2) != 0) return std::nullopt;
    // p is odd, so x and p - x differ in parity and the sign bit picks one.
    if (mpz_odd_p(x.get_mpz_t()) != (sign != 0)) x = p() - x;
    return x;
}

std::optional<Point> _decompress(std::string_view s) {
    if (s.size() != 32) return std::nullopt;
    mpz_class n = from_le(s);
    int sign = mpz_tstbit(n.get_mpz_t(), 255);
    mpz_class y = n;
    mpz_clrbit(y.get_mpz_t(), 255);
    auto x = _xrecover(y, sign);
    if (!x) return std::nullopt;
    return Point{*x, y, 1, modp(*x * y)};
}

// The same formula holds for equal points and for the neutral one, so _mul can double with it.
Point _add(const Point& P, const Point& Q) {
    mpz_class A = modp((P.Y - P.X) * (Q.Y - Q.X));
    mpz_class B = modp((P.Y + P.X) * (Q.Y + Q.X));
    mpz_class C = modp(2 * P.T * Q.T * d());
    mpz_class D = modp(2 * P.Z * Q.Z);
    mpz_class E = B - A, F = D - C, Gv = D + C, H = B + A;
    return Point{modp(E * F), modp(Gv * H), modp(F * Gv), modp(E * H)};
}

// Double-and-add from the lowest bit: s = 5 (binary 101) adds P, skips 2P, adds 4P. Zero returns
// the neutral point.
Point _mul(mpz_class s, Point P) {
    Point Q{0, 1, 1, 0};
    while (s > 0) {
        if (mpz_odd_p(s.get_mpz_t())) Q = _add(Q, P);
        P = _add(P, P);
        s >>= 1;
    }
    return Q;
}

bool _eq(const Point& P, const Point& Q) {
    return modp(P.X * Q.Z - Q.X * P.Z) == 0 && modp(P.Y * Q.Z - Q.Y * P.Z) == 0;
}

bool verify(std::string_view pub, std::string_view msg, std::string_view sig) {
    if (pub.size() != 32 || sig.size() != 64) return false;
    auto A = _decompress(pub);
    auto R = _decompress(sig.substr(0, 32));
    if (!A || !R) return false;
    mpz_class s = from_le(sig.substr(32));
    if (s >= L()) return false;
    std::string h;
    h.reserve(64 + msg.size());
    h.append(sig.substr(0, 32)).append(pub).append(msg);
    mpz_class k = from_le(_sha512(h)) % L();
    return _eq(_mul(s, G()), _add(*R, _mul(k, *A)));
}

}  // namespace slv::online::ed
