// Long names in the listing, the extraction and the name patterns (with
// --long-names): an entry is listed and extracted under its VFAT long name,
// or, without one, under its 8.3 name in the case its case flags give it.
// Without --long-names every function here gives today's 8.3 form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry.h"

// The long names of a directory's `count` entries as UTF-8, one per entry,
// empty where an entry has none.
std::vector<std::string> read_long_names(const std::uint8_t* entries, std::uint32_t count);

// Gives the decoded entry `raw` its long name; an entry without one whose case
// flags are set gets its 8.3 name in small letters (ASCII letters only; other
// bytes stay as stored).
void apply_long_name(EntryInfo& e, const std::uint8_t* raw, const std::string& long_name);

// The name of the entry in a listing line and in the image path of a
// directory: the long name as the terminal can show it, or the 8.3 name.
std::string listed_name(const EntryInfo& e);
// The name a host file or directory takes from the entry, before the safety
// rule of host_safe_name: the long name (UTF-8), or the 8.3 name.
std::string host_name_of(const EntryInfo& e);

// UTF-8 as standard output can show it: as it is under a UTF-8 locale,
// otherwise every character past ASCII as "?". C1 control characters are "?"
// everywhere, since a terminal may act on them.
std::string shown_text(std::string_view utf8);
// A host path in a message or question: shown_text with --long-names, where
// the path holds long names; as it is without.
std::string shown_host_path(const std::string& path);

// The path column of a listing line: the path (made printable), padded to 24
// characters, and a blank. With --long-names the characters are counted, not
// the bytes.
std::string listing_column(const std::string& path);

// The patterns as typed, matched against long names without regard to case.
void clear_long_name_patterns();
void add_long_name_pattern(const std::string& typed);
// True when --long-names is on and the entry's long name matches one of them.
bool matches_long_name_patterns(const EntryInfo& e);

// Before a list or extract run with --long-names: whether the output shows
// UTF-8 is taken from the host, and host paths of the extraction are built
// and handed on as UTF-8.
void prepare_long_name_run();
