// The name of a directory entry in every form the walk needs, made once
// when the entry is decoded: the stored name is read from the code page
// once, and each form is taken from that.
#pragma once

#include <cstddef>
#include <string>

#include "base/run_options.h"
#include "extract/entry.h"

struct EntryName {
    // NAME.EXT as stored, in the code page (with --long-names in the case its
    // case flags give it).
    std::string stored;
    // The stored name as UTF-8, "?" for a byte the code page leaves undefined.
    std::string short_text;
    // With --long-names the VFAT long name, UTF-8; empty when the entry has none.
    std::string long_name;
    // The name in the listing and in the image path of a directory: the
    // stored name; with --long-names its long name, or else its short text.
    std::string listed;
    // The listed name as the output shows it: as shown_name shows stored
    // names; with --long-names the characters where the output shows them,
    // else in the code page, a character it lacks and every control
    // character as "?".
    std::string shown;
    // How many characters `shown` takes in the listing's column.
    std::size_t shown_width = 0;
    // The name a host file or directory takes from the entry, made safe for
    // the host: made only when the run extracts.
    std::string host;
};

EntryName make_entry_name(const EntryInfo& e, const RunOptions& options);
