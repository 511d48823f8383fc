// File digests through libcrypto's digest functions of each algorithm.
//
// Not through EVP: in a statically linked program EVP brings libcrypto's
// provider machinery with it (4 MB of a 5.8 MB program), and mapping it in
// cost every run, digests or not, a fifth of the time it takes to list a
// floppy. The functions used here are the same implementations (with the
// processor's SHA instructions where it has them) that EVP's default
// provider calls; OpenSSL 3 marks them for removal in a later major version.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "platform/hash.h"

namespace {

// A library that cannot start a digest is broken: no digest is made up in
// its place.
[[noreturn]] void digest_failed() {
    std::fputs("the digest library failed\n", stderr);
    std::abort();
}

void check(int ok) {
    if (ok != 1) digest_failed();
}

}  // namespace

struct FileHashes::State {
    std::variant<SHA256_CTX, SHA_CTX, MD5_CTX> context;

    explicit State(HashAlgorithm algorithm) {
        switch (algorithm) {
            case HashAlgorithm::sha256: context.emplace<SHA256_CTX>(); break;
            case HashAlgorithm::sha1: context.emplace<SHA_CTX>(); break;
            case HashAlgorithm::md5: context.emplace<MD5_CTX>(); break;
        }
        start();
    }
    void start() {
        if (auto* c = std::get_if<SHA256_CTX>(&context)) check(SHA256_Init(c));
        else if (auto* s = std::get_if<SHA_CTX>(&context)) check(SHA1_Init(s));
        else check(MD5_Init(std::get_if<MD5_CTX>(&context)));
    }
    void add(const std::uint8_t* data, std::size_t length) {
        if (auto* c = std::get_if<SHA256_CTX>(&context)) check(SHA256_Update(c, data, length));
        else if (auto* s = std::get_if<SHA_CTX>(&context)) check(SHA1_Update(s, data, length));
        else check(MD5_Update(std::get_if<MD5_CTX>(&context), data, length));
    }
    // The digest's bytes into `md`; their count.
    std::size_t finish(unsigned char* md) {
        if (auto* c = std::get_if<SHA256_CTX>(&context)) {
            check(SHA256_Final(md, c));
            return SHA256_DIGEST_LENGTH;
        }
        if (auto* s = std::get_if<SHA_CTX>(&context)) {
            check(SHA1_Final(md, s));
            return SHA_DIGEST_LENGTH;
        }
        check(MD5_Final(md, std::get_if<MD5_CTX>(&context)));
        return MD5_DIGEST_LENGTH;
    }
};

FileHashes::FileHashes(const std::vector<HashAlgorithm>& algorithms) : algorithms_(algorithms) {
    for (const HashAlgorithm a : algorithms_) states_.push_back(std::make_unique<State>(a));
}

FileHashes::~FileHashes() = default;

void FileHashes::add(const std::uint8_t* data, std::size_t length) {
    for (const auto& s : states_) s->add(data, length);
}

std::vector<std::string> FileHashes::finish() {
    static constexpr char hex[] = "0123456789abcdef";
    std::vector<std::string> out;
    for (const auto& s : states_) {
        unsigned char md[SHA256_DIGEST_LENGTH];
        const std::size_t n = s->finish(md);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += hex[md[i] >> 4];
            text += hex[md[i] & 15];
        }
        out.push_back(std::move(text));
        s->start();
    }
    return out;
}
