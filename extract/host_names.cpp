/*
 * Fits names to the host's length limit and settles clashes between them. Lengths are counted in
 * the host's units, but cuts are made on decoded characters, so no character is split. HostNames
 * keeps the names handed out and the kinds of path made under one form of key, while the two free
 * functions at the end ask the host directory itself for a usable "~N" form. A caller must report
 * what it creates through made(), since made_as() answers from that record and not from the disk.
 */
#include "extract/host_names.h"

#include <string>

#include "base/messages.h"
#include "base/text.h"
#include "base/unicode.h"
#include "platform/host.h"

namespace {

// A name that meets this many others is given up on: a damaged image cannot
// make the search for a free form endless.
constexpr int max_suffix = 99;
// A longer tail after the last dot counts as stem, so it can be cut; a real extension is kept
// whole.
constexpr std::size_t max_extension_chars = 16;

// U+20AC counts 3 in UTF-8 and 1 in UTF-16; from U+10000 on, UTF-16 needs a surrogate pair.
std::size_t char_units(char32_t c) {
    if (!host_name_limit_in_utf16) return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return c < 0x10000 ? 1 : 2;
}

std::size_t units_of(const std::u32string& chars) {
    std::size_t n = 0;
    for (const char32_t c : chars) n += char_units(c);
    return n;
}

// The NUL keeps "a" + "bc" apart from "ab" + "c". Only the name is case-folded, so `dir` must be
// spelled alike in calls that are to match.
std::string folded_key(const std::string& dir, const std::string& name) {
    std::string key = dir;
    key += '\0';
    if (host_keeps_path_case) return key + name;
    std::u32string chars = utf8_to_utf32(name);
    for (char32_t& c : chars) c = fold_case(c);
    return key + utf32_to_utf8(chars);
}

}  // namespace

std::size_t host_name_units(const std::string& name) {
    if (!host_name_limit_in_utf16) return name.size();
    return units_of(utf8_to_utf32(name));
}

std::string host_name_with_suffix(const std::string& name, const std::string& suffix) {
    const std::u32string chars = utf8_to_utf32(name);
    const std::size_t dot = chars.rfind(U'.');
    const bool has_extension = dot != std::u32string::npos && dot != 0 && chars.size() - dot - 1 <= max_extension_chars;
    const std::size_t stem_end = has_extension ? dot : chars.size();
    const std::u32string extension = chars.substr(stem_end);
    const std::u32string tail = utf8_to_utf32(suffix) + extension;
    const std::size_t tail_units = units_of(tail);
    std::u32string stem;
    std::size_t units = 0;
    for (std::size_t i = 0; i < stem_end; ++i) {
        const std::size_t u = char_units(chars[i]);
        // The tail's units are reserved up front: with a limit of 255 and a tail of "~1.txt", the
        // stem gets at most 249.
        if (units + u + tail_units > host_name_limit) break;
        stem += chars[i];
        units += u;
    }
    std::string fitted = utf32_to_utf8(stem + tail);
    host_fit_name(fitted);  // a cut may leave a dot or blank at the end
    return fitted;
}

bool HostNames::take(const std::string& dir, const std::string& name) {
    return given_.insert(folded_key(dir, name)).second;
}

std::string HostNames::fit(const std::string& dir, const std::string& name, const std::string& shown) {
    // A name that fits is returned even if given before; recording it makes later cut names avoid
    // it.
    if (host_name_units(name) <= host_name_limit) {
        take(dir, name);
        return name;
    }
    std::string cut = host_name_with_suffix(name, "");
    // take() runs before the test of n, so "~99" is recorded too. Building from `name` keeps
    // suffixes from piling up.
    for (int n = 1; !take(dir, cut) && n <= max_suffix; ++n) cut = host_name_with_suffix(name, "~" + std::to_string(n));
    error_line("warning: %s: name too long for the host, extracted as %s\n", shown.c_str(), printable(cut).c_str());
    return cut;
}

void HostNames::made(const std::string& dir, const std::string& name, HostPathKind kind) {
    made_[folded_key(dir, name)] = kind;
}

bool HostNames::made_as(const std::string& dir, const std::string& name, HostPathKind kind) const {
    const auto it = made_.find(folded_key(dir, name));
    return it != made_.end() && it->second == kind;
}

std::string file_name_beside_directory(const HostDir& dir, const std::string& name, const std::string& shown) {
    for (int n = 1; n <= max_suffix; ++n) {
        std::string other = host_name_with_suffix(name, "~" + std::to_string(n));
        if (host_path_kind_in(dir, other) == HostPathKind::directory) continue;
        error_line("warning: %s: a directory stands under the host name, extracted as %s\n", shown.c_str(),
                   printable(other).c_str());
        return other;
    }
    // With a directory under each of the 99 forms, the name comes back unchanged and without a
    // warning.
    return name;
}

bool enter_directory_beside_file(const HostDir& parent, std::string& name, const std::string& shown, HostDir* dir) {
    for (int n = 1; n <= max_suffix; ++n) {
        const std::string other = host_name_with_suffix(name, "~" + std::to_string(n));
        if (host_path_kind_in(parent, other) == HostPathKind::file) continue;
        // Only a file moves the search on; a form that cannot be entered ends it, with `name`
        // untouched.
        if (!host_enter_directory(parent, other, dir)) return false;
        error_line("warning: %s: a file stands under the host name, extracted as %s\n", shown.c_str(),
                   printable(other).c_str());
        name = other;
        return true;
    }
    return false;
}
