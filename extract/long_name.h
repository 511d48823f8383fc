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

// The name of the entry in a listing line and in the image path of a
// directory: its 8.3 name as stored; with --long-names its long name, or its
// 8.3 name (in the case its case flags give it), as UTF-8.
std::string listed_name(const EntryInfo& e, bool long_names);
// The name a host file or directory takes from the entry, made safe for the
// host: the 8.3 name, or with --long-names the long name (UTF-8).
std::string host_name_of(const EntryInfo& e, bool long_names);

// A path of listed names as it is shown: as shown_name shows stored names;
// with --long-names the UTF-8 path as characters where the output shows
// them, else in the code page, a character it lacks and every control
// character as "?".
std::string shown_path(const std::string& path, bool long_names);

// The path column of a listing line: the shown path padded to 24 characters
// (not bytes), and a blank.
std::string listing_column(const std::string& path, bool long_names);

// True when --long-names is on and the entry's long name matches one of the
// patterns as typed, without regard to case; each that matches is marked in
// `selected`.
bool matches_long_name_patterns(const RunOptions& options, const EntryInfo& e, std::vector<bool>& selected);
