// File digests through CNG (BCrypt), which every Windows holds.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/hash.h"

namespace {

LPCWSTR algorithm_id(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::sha256: return BCRYPT_SHA256_ALGORITHM;
        case HashAlgorithm::sha1: return BCRYPT_SHA1_ALGORITHM;
        case HashAlgorithm::md5: return BCRYPT_MD5_ALGORITHM;
    }
    // Reached only by a value outside the three enumerators, which then counts as SHA-256.
    return BCRYPT_SHA256_ALGORITHM;
}

// A provider that cannot make a digest is broken: no digest is made up in
// its place.
[[noreturn]] void digest_failed() {
    std::fputs("the digest library failed\n", stderr);
    std::abort();
}

// Success and informational codes are zero or positive; warnings and errors have the top bit set
// and so are negative.
bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

// Owns one algorithm's CNG handles. The hash goes before the provider it was created from.
struct FileHashes::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD length = 0;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (provider) BCryptCloseAlgorithmProvider(provider, 0);
    }
    // Overwrites the hash handle, so an earlier one must be destroyed first. With no buffer given,
    // CNG allocates the hash object itself.
    void start() {
        if (!ok(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) digest_failed();
    }
};

FileHashes::FileHashes(const std::vector<HashAlgorithm>& algorithms) : algorithms_(algorithms) {
    for (const HashAlgorithm a : algorithms_) {
        auto state = std::make_unique<State>();
        if (!ok(BCryptOpenAlgorithmProvider(&state->provider, algorithm_id(a), nullptr, 0))) digest_failed();
        DWORD got = 0;
        if (!ok(BCryptGetProperty(state->provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state->length),
                                  sizeof state->length, &got, 0)))
            digest_failed();
        state->start();
        states_.push_back(std::move(state));
    }
}

FileHashes::~FileHashes() = default;

void FileHashes::add(const std::uint8_t* data, std::size_t length) {
    for (const auto& s : states_) {
        std::size_t done = 0;
        while (done < length) {
            const std::size_t left = length - done;
            // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1
            // GiB: 2.5 GiB becomes 1, 1 and 0.5.
            const ULONG piece = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
            if (!ok(BCryptHashData(s->hash, const_cast<PUCHAR>(data + done), piece, 0))) digest_failed();
            done += piece;
        }
    }
}

// Gives lower-case hex digests in the order of the constructor's algorithms, duplicates included,
// and leaves each state ready for the next file's add calls.
std::vector<std::string> FileHashes::finish() {
    static constexpr char hex[] = "0123456789abcdef";
    std::vector<std::string> out;
    for (const auto& s : states_) {
        unsigned char md[64];
        if (s->length > sizeof md || !ok(BCryptFinishHash(s->hash, md, s->length, 0))) digest_failed();
        // A finished CNG hash takes no more data, so it is replaced by a new one on the same
        // provider.
        BCryptDestroyHash(s->hash);
        s->hash = nullptr;
        std::string text;
        for (DWORD i = 0; i < s->length; ++i) {
            // High half first: 0xA7 becomes "a7".
            text += hex[md[i] >> 4];
            text += hex[md[i] & 15];
        }
        out.push_back(std::move(text));
        s->start();
    }
    return out;
}
