#include "extract/long_name.h"

#include <cstring>

#include "base/run_settings.h"
#include "base/text.h"
#include "base/unicode.h"
#include "extract/outdir.h"
#include "platform/host.h"
#include "volume/long_name.h"

namespace {

constexpr std::size_t path_column_width = 24;

std::vector<std::string> typed_patterns;
bool output_utf8 = false;  // taken once per run

void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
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

std::string listed_name(const EntryInfo& e) {
    return long_names && !e.long_name.empty() ? shown_text(e.long_name) : std::string(e.full_name);
}

std::string host_name_of(const EntryInfo& e) {
    return long_names && !e.long_name.empty() ? e.long_name : std::string(e.full_name);
}

std::string shown_text(std::string_view utf8) {
    std::u32string shown;
    for (char32_t c : utf8_to_utf32(utf8)) {
        if (c >= 0x80 && (c <= 0x9F || !output_utf8)) c = U'?';
        shown += c;
    }
    return utf32_to_utf8(shown);
}

std::string shown_host_path(const std::string& path) { return long_names ? shown_text(path) : path; }

std::string listing_column(const std::string& path) {
    std::string column = printable(path);
    const std::size_t width = long_names ? utf8_char_count(column) : column.size();
    if (width < path_column_width) column.append(path_column_width - width, ' ');
    return column + " ";
}

void clear_long_name_patterns() { typed_patterns.clear(); }

void add_long_name_pattern(const std::string& typed) { typed_patterns.push_back(host_native_to_utf8(typed)); }

bool matches_long_name_patterns(const EntryInfo& e) {
    if (!long_names || e.long_name.empty()) return false;
    for (const std::string& p : typed_patterns)
        if (wildcard_match_ignoring_case(p, e.long_name)) return true;
    return false;
}

void prepare_long_name_run() {
    output_utf8 = host_output_is_utf8();
    output_path = host_native_to_utf8(output_path);
    host_use_utf8_paths(true);
}
