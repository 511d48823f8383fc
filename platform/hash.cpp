/*
 * Translates digest algorithms to names and back through one table, and feeds runs of zeros to the
 * running digests.
 */
#include "platform/hash.h"

#include <array>

#include "platform/ascii.h"

namespace {

// Indexed by the enum's value, so the order must match HashAlgorithm; lower case, because
// hash_by_name folds only its argument.
constexpr std::array<std::string_view, 3> names = {"sha256", "sha1", "md5"};

}  // namespace

std::string_view hash_name(HashAlgorithm algorithm) { return names[static_cast<std::size_t>(algorithm)]; }

std::optional<HashAlgorithm> hash_by_name(std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k].size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = ascii_lower(name[i]) == names[k][i];
        if (same) return static_cast<HashAlgorithm>(k);
    }
    return std::nullopt;
}

void FileHashes::add_zeros(std::size_t length) {
    static constexpr std::array<std::uint8_t, 4096> zeros{};
    while (length != 0) {
        // A length of 10000 goes in as 4096, 4096 and 1808.
        const std::size_t piece = length < zeros.size() ? length : zeros.size();
        add(zeros.data(), piece);
        length -= piece;
    }
}
