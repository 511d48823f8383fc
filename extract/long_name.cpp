/*
 * Brings VFAT long names into decoded entries and pattern matching. The names of a whole directory
 * are read in one go and keep the index of their entry, so a caller can hand each entry its own
 * name and then test that name against the patterns.
 */
#include "extract/long_name.h"

#include <cstring>

#include "base/text.h"
#include "base/unicode.h"
#include "extract/outdir.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "volume/long_name.h"

namespace {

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
    // Reached only without a long name. The two flags work separately: README.TXT with just the
    // extension flag becomes README.txt.
    const std::uint8_t flags = raw[case_flags_offset];
    if ((flags & (lower_case_name | lower_case_ext)) == 0) return;
    std::string name = e.name, ext = e.ext;
    if (flags & lower_case_name) lower_ascii(name);
    if (flags & lower_case_ext) lower_ascii(ext);
    const std::string full = ext.empty() ? name : name + "." + ext;
    std::memcpy(e.full_name, full.c_str(), full.size() + 1);  // as long as the 8.3 form it replaces
}

bool matches_long_name_patterns(const RunOptions& options, const std::string& long_name, std::vector<bool>& selected) {
    if (!options.long_names || long_name.empty()) return false;
    bool matched = false;
    for (std::size_t p = 0; p < options.typed_patterns.size(); ++p) {
        // The loop goes on after a match so that every matching pattern is marked. Marks are only
        // set here, so they add up over entries; `selected` needs a place for each typed pattern.
        if (!wildcard_match_ignoring_case(options.typed_patterns[p], long_name)) continue;
        matched = true;
        selected[p] = true;
    }
    return matched;
}
