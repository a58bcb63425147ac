#pragma once
// Ed25519 signature check (plain variant, no context, no pre-hashing), written
// directly from the curve arithmetic so that exactly the signatures this
// system accepts are accepted: cofactorless equation, s < L, canonical y only.
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace slv::online::ed {

// A point in extended homogeneous coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
    mpz_class X, Y, Z, T;
};

// Curve constants, computed once on first use.
const mpz_class& p();
const mpz_class& L();
const mpz_class& d();
const mpz_class& I();
const Point& G();

// True when sig is a valid signature of msg under the 32-byte key; every
// rejection (wrong lengths included) is false, never an error.
bool verify(std::string_view pub, std::string_view msg, std::string_view sig);

// The primitives verify rests on.
std::optional<Point> _decompress(std::string_view s);
std::optional<mpz_class> _xrecover(const mpz_class& y, int sign);
Point _add(const Point& P, const Point& Q);
Point _mul(mpz_class s, Point P);
bool _eq(const Point& P, const Point& Q);
std::string _sha512(std::string_view m);

// Little-endian bytes as a non-negative integer.
mpz_class from_le(std::string_view b);

}  // namespace slv::online::ed
