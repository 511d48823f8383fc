// Where a host file goes in the root directory, and under which names: its
// 8.3 name, and with --long-names its long name in entries of its own before
// the short one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inject/host_search.h"
#include "volume/long_name.h"

struct Volume;

struct RootPlacement {
    std::size_t slot = 0;                    // the first root entry the file takes
    std::vector<std::uint8_t> long_entries;  // the long-name entries before the short one, 32 bytes each
    std::size_t grow_entries = 0;            // entries a subdirectory must grow by first
};

// The entries of one directory of the image as injection reads them: the
// root directory's fixed number, or a subdirectory's, which grows when full.
struct EntryArea {
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::size_t entries = 0;
    bool grows = false;
    std::string where;  // "root directory", or the directory's path for messages
    LongNameCache* long_names = nullptr;  // the directory's names, kept between look-ups
};

// FAT allows no directory of more entries than this.
inline constexpr std::size_t max_directory_entries = 65536;

EntryArea root_area(const Volume& v);

// The NAME.EXT form of a short entry (NAME alone without an extension), its
// bytes as stored, the blanks that pad each part left out.
std::string short_form(const std::uint8_t* entry);

// The short entry in use that is named `name`, or npos: with `long_names` by
// its long name (without regard to case) or its 8.3 name, else `name` is an
// 8.3 name as a directory entry holds it.
std::size_t find_in_area(const EntryArea& area, const std::string& name, bool long_names);

// Decides the file's 8.3 name, whether it is present already and which
// entries of the directory it takes; `long_names` is --long-names. Without --long-names the file goes in under the name the
// host search made (`r.name`) and is present when an entry holds it.
// With --long-names a file whose name is no upper-case 8.3 name gets its long
// name and an alias of its own, unique in the directory; it is present
// when an entry holds its name as long name (without regard to case) or as
// 8.3 name, and it needs consecutive free entries (first fit).
// `r.name` may change.
enum class Placement {
    placed,
    present,     // a file of the name is there already: passed over (said on standard error)
    no_entries,  // the entries it needs are not free, or its name cannot be stored: not stored (said)
};
// A directory that grows takes free entries at its end and the entries past
// it (`grow_entries`) rather than be full; the root directory does not.
Placement place_in_directory(const EntryArea& area, FindRecord& r, const std::string& folder, bool long_names,
                             RootPlacement& place);

// Takes the entries in a directory's bytes (grown to hold them already):
// writes the long-name entries, moves the end mark on past them, and returns
// the short entry for fill_dir_entry.
std::uint8_t* take_slots(std::vector<std::uint8_t>& bytes, std::size_t entry_limit, const RootPlacement& place);

// The long name a host name is stored under: characters that no FAT long
// name may hold (control characters and "*/:<>?\|), and trailing dots and
// blanks, which Windows would drop, become "_".
std::string stored_long_name(const std::string& utf8_name);

// Whether the name needs long-name entries: it is no valid 8.3 name, or one
// with small letters.
bool needs_long_name(const std::string& utf8_name);
