/*
 * Converts between UTF-8, UTF-16 and UTF-32 and compares names without regard to case. UTF-32 is
 * the hub: the direct UTF-8 and UTF-16 conversions go through it, and comparisons decode and fold
 * both sides first. Input that is not valid becomes U+FFFD on the way instead of stopping the
 * conversion, so no function here reports an error.
 */
#include "base/unicode.h"

#include "platform/code_page.h"
#include "platform/host_text.h"
#include "platform/wildcard.h"

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) { utf8_append(out, c > 0x10FFFF || is_surrogate(c) ? replacement : c); }

std::u32string folded(std::string_view s) {
    std::u32string out = utf8_to_utf32(s);
    for (char32_t& c : out) c = fold_case(c);
    return out;
}

}  // namespace

std::u32string utf8_to_utf32(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t length = utf8_decode_one(s, i, &c);
        out += length ? c : replacement;
        // A length of 0 means an ill-formed sequence; stepping one byte keeps the loop moving and
        // lets decoding resume at the next byte.
        i += length ? length : 1;
    }
    return out;
}

std::string utf32_to_utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::u32string utf16_to_utf32(std::u16string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            out += is_surrogate(u) ? replacement : u;
        }
    }
    return out;
}

std::u16string utf32_to_utf16(std::u32string_view s) {
    std::u16string out;
    for (char32_t c : s) {
        // Replaced before the split, as a lone surrogate would otherwise be written as a unit and
        // could pair up with its neighbour.
        if (c > 0x10FFFF || is_surrogate(c)) c = replacement;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // For 0x1F600 the offset is 0xF600: its upper bits 0x3D give D83D, its low ten bits
            // 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view s) { return utf32_to_utf16(utf8_to_utf32(s)); }

std::string utf16_to_utf8(std::u16string_view s) { return utf32_to_utf8(utf16_to_utf32(s)); }

std::size_t utf8_char_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        char32_t c = 0;
        const std::size_t length = utf8_decode_one(s, i, &c);
        // Must step exactly as utf8_to_utf32 does, so that the count equals the number of
        // characters decoded there.
        i += length ? length : 1;
    }
    return count;
}

char32_t fold_case(char32_t c) { return host_upper_char(c); }

bool equal_ignoring_case(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

bool wildcard_match_ignoring_case(std::string_view pattern_text, std::string_view name_text) {
    // Folded once here, so that the match compares the characters as they are.
    return windows_name_matches(folded(pattern_text), folded(name_text), [](char32_t c) { return c; });
}
