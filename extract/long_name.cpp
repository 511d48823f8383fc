#include "extract/long_name.h"

#include <cstring>

#include "base/codepage.h"
#include "base/text.h"
#include "base/unicode.h"
#include "extract/outdir.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "volume/long_name.h"

namespace {

constexpr std::size_t path_column_width = 24;

void lower_ascii(std::string& s) {
    for (char& c : s) c = ascii_lower(c);
}

}  // namespace

std::vector<std::string> read_long_names(const std::uint8_t* entries, std::uint32_t count) {
    const std::vector<std::u16string> units = directory_long_names(entries, count);
    std::vector<std::string> names(units.size());
    for (std::size_t i = 0; i < units.size(); ++i)
        if (!units[i].empty()) names[i] = utf16_to_utf8(units[i]);
    return names;
}

void apply_long_name(EntryInfo& e, const std::uint8_t* raw, const std::string& long_name) {
    if (!long_name.empty()) {
        e.long_name = long_name;
        return;
    }
    const std::uint8_t flags = raw[case_flags_offset];
    if ((flags & (lower_case_name | lower_case_ext)) == 0) return;
    std::string name = e.name, ext = e.ext;
    if (flags & lower_case_name) lower_ascii(name);
    if (flags & lower_case_ext) lower_ascii(ext);
    const std::string full = ext.empty() ? name : name + "." + ext;
    std::memcpy(e.full_name, full.c_str(), full.size() + 1);  // as long as the 8.3 form it replaces
}

std::string listed_name(const EntryInfo& e, bool long_names) {
    if (!long_names) return e.full_name;
    return e.long_name.empty() ? code_page_to_utf8(e.full_name, '?') : e.long_name;
}

std::string host_name_of(const EntryInfo& e, bool long_names) {
    if (!long_names) return host_safe_name(e.full_name);
    return host_safe_utf8_name(e.long_name.empty() ? code_page_to_utf8(e.full_name, '_') : e.long_name);
}

std::string shown_path(const std::string& path, bool long_names) {
    if (!long_names) return shown_name(path);
    std::u32string chars = utf8_to_utf32(path);
    std::string out;
    for (const char32_t c : chars) {
        // C0 and C1 controls and DEL: a terminal may act on them.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += '?';
        } else if (show_name_characters) {
            utf8_append(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Shown as stored names are: in the code page, where it has the
            // character.
            const unsigned char b = code_page_byte(c);
            out += b ? static_cast<char>(b) : '?';
        }
    }
    return out;
}

std::string listing_column(const std::string& path, bool long_names) {
    if (!long_names) return shown_name_column(path, path_column_width) + " ";
    std::string column = shown_path(path, true);
    const std::size_t width = show_name_characters ? utf8_char_count(column) : column.size();
    if (width < path_column_width) column.append(path_column_width - width, ' ');
    return column + " ";
}

bool matches_long_name_patterns(const RunOptions& options, const EntryInfo& e, std::vector<bool>& selected) {
    if (!options.long_names || e.long_name.empty()) return false;
    bool matched = false;
    for (std::size_t p = 0; p < options.typed_patterns.size(); ++p) {
        if (!wildcard_match_ignoring_case(options.typed_patterns[p], e.long_name)) continue;
        matched = true;
        selected[p] = true;
    }
    return matched;
}
