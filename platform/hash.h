// Digests of file contents, from the host's own cryptographic library:
// OpenSSL's libcrypto on POSIX, CNG (BCrypt) on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class HashAlgorithm { sha256, sha1, md5 };

// "sha256", "sha1", "md5": the name in options, records and columns.
std::string_view hash_name(HashAlgorithm algorithm);
// The algorithm of a name in any case; none for a name the program lacks.
std::optional<HashAlgorithm> hash_by_name(std::string_view name);

// The running digests of one file, one per algorithm, in the order given.
class FileHashes {
public:
    explicit FileHashes(const std::vector<HashAlgorithm>& algorithms);
    ~FileHashes();
    FileHashes(const FileHashes&) = delete;
    FileHashes& operator=(const FileHashes&) = delete;

    void add(const std::uint8_t* data, std::size_t length);
    // `length` zero bytes, as a file whose chain ends before its size is filled.
    void add_zeros(std::size_t length);
    // The digests in lower-case hex, in the order of the algorithms; the
    // digests start again for the next file.
    std::vector<std::string> finish();

    struct State;

private:
    std::vector<HashAlgorithm> algorithms_;
    std::vector<std::unique_ptr<State>> states_;
};
