// Deleted entries: the names they can be given back, and the clusters their
// data is taken from (the clusters that are free now, from the first on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Volume;

// What stands in place of a deleted name's first byte when nothing tells it.
inline constexpr std::uint8_t unknown_first_byte = '_';

// The first byte of the deleted 8.3 entry `index` of a directory's
// `entries`: the one whose checksum is that of the deleted long-name run
// right before the entry (one byte always matches, the checksum being a
// bijection of it), else unknown_first_byte. A byte no name may begin with
// counts as unknown too.
std::uint8_t recovered_first_byte(const std::uint8_t* entries, std::uint32_t index);

// The long name of that run as UTF-8, the parts taken in directory order
// from the entry back (the sequence numbers are gone); empty without one.
std::string recovered_long_name(const std::uint8_t* entries, std::uint32_t index);

// The clusters free now, found once per image and kept sorted, so that each
// deleted file costs no more than the clusters it is given.
class FreeClusters {
public:
    void find(const Volume& v);
    bool found() const { return found_; }
    bool is_free(std::uint16_t cluster) const;

    // The clusters a deleted file's `count` clusters are read from: from
    // `first` on, every cluster that is free now, skipping those in use, up
    // to `count` of them. A first cluster in use now gives itself alone;
    // `whole` tells whether `count` clusters were found from a free first one.
    std::vector<std::uint16_t> run_from(std::uint16_t first, std::uint32_t count, bool* whole) const;

    // How many bytes run_from can give a deleted file of `size` bytes that
    // starts at `first`: what its extraction writes and counts.
    std::uint32_t recoverable_bytes(const Volume& v, std::uint16_t first, std::uint32_t size) const;

private:
    std::vector<std::uint16_t> free_;
    bool found_ = false;
};
