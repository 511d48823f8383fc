// The DOS code pages as the build host's iconv knows them, made at build time
// (cmake/code_page_tables.pl): what the host's converter and case rules
// would give at run time, without opening a converter.
#pragma once

#include <cstddef>

struct CodePageData {
    int number;
    bool available;       // the build host had a converter for the page
    char32_t chars[128];  // the character of each byte 0x80..0xFF, 0 for one the converter refuses
    char32_t upper[128];  // that character's upper-case form (itself where it has none)
    char32_t ascii[128];  // the ASCII letter transliteration gives for the upper-case form, 0 for none
};

inline constexpr std::size_t code_page_data_count = 14;

// The known code pages in ascending order.
extern const CodePageData code_page_data[code_page_data_count];
