// Long names in the listing, the extraction and the name patterns (with
// --long-names): an entry is listed and extracted under its VFAT long name,
// or, without one, under its 8.3 name in the case its case flags give it.
// Without --long-names every function here gives today's 8.3 form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_options.h"
#include "extract/entry.h"

// The long names of a directory's `count` entries as UTF-8, one per entry,
// empty where an entry has none.
std::vector<std::string> read_long_names(const std::uint8_t* entries, std::uint32_t count);

// Gives the decoded entry `raw` its long name; an entry without one whose case
// flags are set gets its 8.3 name in small letters (ASCII letters only; other
// bytes stay as stored).
void apply_long_name(EntryInfo& e, const std::uint8_t* raw, const std::string& long_name);

// True when --long-names is on and the entry's long name (UTF-8, empty for
// none) matches one of the patterns as typed, without regard to case; each
// that matches is marked in `selected`.
bool matches_long_name_patterns(const RunOptions& options, const std::string& long_name, std::vector<bool>& selected);
