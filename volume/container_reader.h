// Bounds-checked sequential reads over the bytes of a container file, and the
// decoded-size budget both decoders share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "volume/container.h"

class ContainerReader {
public:
    explicit ContainerReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool at_end() const { return position_ == bytes_.size(); }
    std::size_t position() const { return position_; }

    // False, reading nothing, when fewer than `count` bytes remain.
    bool take(std::size_t count, std::span<const std::uint8_t>& out) {
        if (count > remaining()) {
            return false;
        }
        out = bytes_.subspan(position_, count);
        position_ += count;
        return true;
    }
    bool take_byte(std::uint8_t& out) {
        if (remaining() < 1) {
            return false;
        }
        out = bytes_[position_++];
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Counts the decoded bytes against max_decoded_bytes.
class DecodeBudget {
public:
    bool spend(std::size_t bytes) {
        if (bytes > max_decoded_bytes - spent_) {
            return false;
        }
        spent_ += bytes;
        return true;
    }

private:
    std::size_t spent_ = 0;
};

// The tracks a decoder has met, so that a track stored twice is refused.
class TrackSet {
public:
    // False when the track was met before.
    bool add(std::uint8_t cylinder, std::uint8_t head) {
        bool& seen = seen_[static_cast<std::size_t>(cylinder) * 2 + head];
        if (seen) {
            return false;
        }
        seen = true;
        return true;
    }

private:
    std::array<bool, 512> seen_ = {};  // heads are 0 or 1
};

// Teledisk's 16-bit check value (polynomial 0xA097, starting from 0), over
// headers and sector data.
std::uint16_t teledisk_check_value(std::span<const std::uint8_t> bytes);
