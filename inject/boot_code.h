#pragma once
#include <cstddef>
#include <cstdint>
// Bytes that go to sector offsets 62..384 of a new image's boot sector.
inline constexpr std::size_t boot_code_offset = 62;
inline constexpr std::size_t boot_code_size = 323;
extern const std::uint8_t boot_code[boot_code_size];
