/*
 * Constructing the struct generates a fresh random key pair; pub() exports the raw public half,
 * and sign() returns a raw signature that verifies against it. Both read the one key the struct
 * owns, so it can be moved but not copied.
 */
#pragma once
// Ed25519 keys and signatures from OpenSSL's own implementation, for tests.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace slv::test {

// An Ed25519 key pair from OpenSSL's own implementation.
struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    Signer() {
        EVP_PKEY* k = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                          EVP_PKEY_CTX_free);
        // The order matters: a null context stops the chain before init, and init must select key
        // generation before keygen fills k.
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &k) <= 0)
            throw std::runtime_error("keygen");
        key.reset(k);
    }
    std::string pub() const {
        std::string out(32, '\0');
        // Buffer capacity on input, bytes written on output; a raw Ed25519 public key takes
        // exactly 32.
        size_t n = out.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
        return out;
    }
    std::string sign(std::string_view msg) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string sig(64, '\0');
        size_t n = sig.size();
        // The digest argument stays null because Ed25519 does its own hashing, and the message
        // goes in whole since OpenSSL offers no incremental signing for it.
        if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) <= 0 ||
            EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                           reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) <= 0)
            throw std::runtime_error("sign");
        return sig;
    }
};

}  // namespace slv::test
