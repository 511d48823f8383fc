/*
 * Turns a typed 8.3 wildcard into two blank-padded fields of 8 and 3 characters and compares
 * directory entries with them. make_pattern expands "*" into "?" once, so matches_patterns only
 * pads the entry's name the same way and compares position by position. Both sides must keep the
 * same widths and padding.
 */
#include "extract/patterns.h"

#include <cstring>
#include <string>

#include "platform/code_page.h"

namespace {

// Copies at most `width` characters, pads with blanks, and turns a "*" and
// everything after it into "?".
void pattern_field(char* dest, const char* src, std::size_t length, std::size_t width) {
    std::size_t i = 0;
    for (; i < width && i < length; ++i) dest[i] = src[i];
    for (; i < width; ++i) dest[i] = ' ';
    dest[width] = 0;
    if (char* star = static_cast<char*>(std::memchr(dest, '*', width)))
        for (; star < dest + width; ++star) *star = '?';
}

// A "?" also accepts a padding blank, so "A?" selects "A" as well as "AB".
bool field_matches(const char* pattern, const char* key, std::size_t width) {
    for (std::size_t i = 0; i <= width; ++i)  // the terminator takes part too
        if (pattern[i] != '?' && pattern[i] != key[i]) return false;
    return true;
}

void key_field(char* dest, const char* src, std::size_t width) {
    std::size_t i = 0;
    for (; i < width && src[i]; ++i) dest[i] = src[i];
    for (; i < width; ++i) dest[i] = ' ';
    dest[width] = 0;
}

}  // namespace

NamePattern make_pattern(const char* typed) {
    const std::string in_code_page = pattern_in_code_page(typed);
    const char* argument = in_code_page.c_str();
    NamePattern p;
    const std::size_t length = std::strlen(argument);
    const char* dot = std::strchr(argument, '.');
    const std::size_t name_length = dot ? static_cast<std::size_t>(dot - argument) : length;
    pattern_field(p.name, argument, name_length, 8);
    // Without a dot the extension is all blanks, so "*" selects only names that have none.
    if (dot) pattern_field(p.ext, dot + 1, length - name_length - 1, 3);
    else pattern_field(p.ext, "", 0, 3);
    return p;
}

bool matches_patterns(const std::vector<NamePattern>& patterns, const EntryInfo& entry, std::vector<bool>& selected) {
    if (patterns.empty()) return true;
    char name_key[9], ext_key[4];
    key_field(name_key, entry.name, 8);
    key_field(ext_key, entry.ext, 3);
    bool matched = false;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        const NamePattern& p = patterns[k];
        if (!field_matches(p.name, name_key, 8) || !field_matches(p.ext, ext_key, 3)) continue;
        // The loop goes on after a match, so later patterns get their flags too.
        selected[k] = true;
        matched = true;
    }
    return matched;
}
