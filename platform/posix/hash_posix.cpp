// File digests through OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/hash.h"

namespace {

const EVP_MD* digest_of(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::sha256: return EVP_sha256();
        case HashAlgorithm::sha1: return EVP_sha1();
        case HashAlgorithm::md5: return EVP_md5();
    }
    return EVP_sha256();
}

// A library that cannot start a digest has no memory left or is broken: no
// digest is made up in its place.
[[noreturn]] void digest_failed() {
    std::fputs("the digest library failed\n", stderr);
    std::abort();
}

}  // namespace

struct FileHashes::State {
    EVP_MD_CTX* context = nullptr;
    const EVP_MD* digest = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
    void start() {
        if (EVP_DigestInit_ex(context, digest, nullptr) != 1) digest_failed();
    }
};

FileHashes::FileHashes(const std::vector<HashAlgorithm>& algorithms) : algorithms_(algorithms) {
    // The host's OpenSSL configuration is not read: it could load modules
    // into a static program, or take MD5 away, and the digests of a file do
    // not depend on it.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) digest_failed();
    for (const HashAlgorithm a : algorithms_) {
        auto state = std::make_unique<State>();
        state->context = EVP_MD_CTX_new();
        if (!state->context) digest_failed();
        state->digest = digest_of(a);
        state->start();
        states_.push_back(std::move(state));
    }
}

FileHashes::~FileHashes() = default;

void FileHashes::add(const std::uint8_t* data, std::size_t length) {
    for (const auto& s : states_)
        if (EVP_DigestUpdate(s->context, data, length) != 1) digest_failed();
}

std::vector<std::string> FileHashes::finish() {
    static constexpr char hex[] = "0123456789abcdef";
    std::vector<std::string> out;
    for (const auto& s : states_) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(s->context, md, &n) != 1) digest_failed();
        std::string text;
        for (unsigned int i = 0; i < n; ++i) {
            text += hex[md[i] >> 4];
            text += hex[md[i] & 15];
        }
        out.push_back(std::move(text));
        s->start();
    }
    return out;
}
