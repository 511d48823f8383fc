#include "inject/long_name_entries.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base/messages.h"
#include "base/on_disk.h"
#include "base/text.h"
#include "base/unicode.h"
#include "inject/inject_file.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "platform/short_name.h"
#include "volume/long_name.h"
#include "volume/volume.h"

namespace {

std::size_t entry_count(const EntryArea& a) { return std::min(a.entries, a.bytes->size() / dir_entry_bytes); }

const std::uint8_t* entry_at(const EntryArea& a, std::size_t i) { return &(*a.bytes)[i * dir_entry_bytes]; }

// The index of the end mark: no entry from there on is in use.
std::size_t area_end(const EntryArea& a) {
    const std::size_t entries = entry_count(a);
    std::size_t i = 0;
    while (i < entries && entry_at(a, i)[0] != entry_end_mark) ++i;
    return i;
}

void set_name(FindRecord& r, const std::string& name83) {
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, name83.data(), std::min(name83.size(), sizeof r.name - 1));
}

void fat_name_of(std::uint8_t* dest, const std::string& name83) {
    FindRecord r;
    set_name(r, name83);
    make_fat_name(dest, r);
}

// The entry in use that holds the 11-byte name (the label included: a file
// of that name would be taken for it), or npos.
std::size_t find_fat_name(const EntryArea& a, const std::uint8_t* name11) {
    const std::size_t end = area_end(a);
    for (std::size_t i = 0; i < end; ++i)
        if (std::memcmp(entry_at(a, i), name11, 11) == 0) return i;
    return std::string::npos;
}

bool area_holds(const EntryArea& a, const std::uint8_t* name11) { return find_fat_name(a, name11) != std::string::npos; }

// The file, directory or deleted-free entry named so, by its long name
// without regard to case or by its 8.3 name; npos when there is none. The
// name is folded once, and only long names of its length are compared.
std::size_t find_long_name(const EntryArea& a, const std::string& long_name) {
    const std::size_t end = area_end(a);
    std::vector<std::u16string> read_here;
    const std::vector<std::u16string>& names = a.long_names ? a.long_names->names(a.bytes->data(), end)
                                                            : (read_here = directory_long_names(a.bytes->data(), end));
    const std::string as_short = short_name_in_code_page(long_name);
    std::u16string want = utf8_to_utf16(long_name);
    bool plain = true;  // no surrogate pair: unit by unit is character by character
    // ASCII folds without asking the locale: most names are ASCII.
    const auto fold = [](char16_t u) {
        if (u < 0x80) return static_cast<char16_t>(u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u);
        return static_cast<char16_t>(fold_case(u));
    };
    for (char16_t& u : want) {
        if (u >= 0xD800 && u < 0xE000) plain = false;
        else u = fold(u);
    }
    const std::u32string want_chars = plain ? std::u32string() : utf8_to_utf32(long_name);
    const auto same = [&](const std::u16string& name) {
        if (name.size() != want.size()) return false;
        if (plain) {
            for (std::size_t k = 0; k < name.size(); ++k) {
                const char16_t u = name[k];
                if (u >= 0xD800 && u < 0xE000) return false;
                if (u != want[k] && fold(u) != want[k]) return false;
            }
            return true;
        }
        return equal_ignoring_case(utf16_to_utf8(name), long_name);
    };
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t* e = entry_at(a, i);
        if (e[0] == entry_deleted || is_long_name_entry(e) || (e[dir_entry::attributes] & attr_label)) continue;
        if (!names[i].empty() && same(names[i])) return i;
        // The first byte tells most names apart before the whole is built.
        if (!as_short.empty() && e[0] == static_cast<std::uint8_t>(as_short[0]) && short_form(e) == as_short) return i;
    }
    return std::string::npos;
}

// The alias by Windows' rule: a valid 8.3 name (in small or mixed letters)
// upper-cased when no entry holds it, else the first free NAME~N.EXT; in the
// code page, a character it lacks as "_". The names in use are gathered
// once, so that a directory of many similar names costs no scan per try.
std::string make_alias(const EntryArea& a, const std::string& long_name) {
    std::unordered_set<std::string_view> taken;
    const std::size_t end = area_end(a);
    taken.reserve(end);
    for (std::size_t i = 0; i < end; ++i) taken.emplace(reinterpret_cast<const char*>(entry_at(a, i)), 11);
    const auto holds = [&](const std::string& name83) {
        char name11[11];
        fat_name_of(reinterpret_cast<std::uint8_t*>(name11), name83);
        return taken.count(std::string_view(name11, 11)) != 0;
    };
    if (is_valid_short_name(long_name) && !holds(short_name_in_code_page(long_name)))
        return short_name_in_code_page(long_name);
    return tailed_alias(long_name, holds);
}

// The first `count` consecutive free entries: deleted ones, or any from the
// end mark on. For an area that grows, the free entries at its end (or its
// end itself) when no run inside it is long enough; otherwise `entries`
// when there are none.
std::size_t first_free_run(const EntryArea& a, std::size_t count) {
    const std::size_t entries = entry_count(a);
    const std::size_t end = area_end(a);
    std::size_t run = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        run = (i >= end || entry_at(a, i)[0] == entry_deleted) ? run + 1 : 0;
        if (run == count) return i + 1 - count;
    }
    return a.grows ? entries - run : entries;
}

}  // namespace

std::string short_form(const std::uint8_t* e) {
    std::string name(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? name : name + "." + ext;
}

EntryArea root_area(const Volume& v) {
    return {&v.root.bytes, v.geometry.params.root_entries, false, "root directory", nullptr};
}

std::size_t find_in_area(const EntryArea& a, const std::string& name, bool long_names) {
    if (long_names) return find_long_name(a, stored_long_name(name));
    std::uint8_t name11[11];
    fat_name_of(name11, name);
    return find_fat_name(a, name11);
}

std::string stored_long_name(const std::string& utf8_name) {
    std::string s = utf8_name;
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || (u != 0 && std::strchr("\"*/:<>?\\|", u))) c = '_';
    }
    for (std::size_t i = s.size(); i > 0 && (s[i - 1] == '.' || s[i - 1] == ' '); --i) s[i - 1] = '_';
    return s;
}

bool needs_long_name(const std::string& utf8_name) {
    if (!is_valid_short_name(utf8_name)) return true;
    const std::u32string chars = utf8_to_utf32(utf8_name);
    return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return host_upper_char(c) != c; });
}

Placement place_in_directory(const EntryArea& a, FindRecord& r, const std::string& folder, bool long_names,
                             RootPlacement& place) {
    place = RootPlacement{};
    std::uint8_t name[11];
    std::string long_name;
    const std::string shown = printable(folder + r.host_name);
    // `as` is shown already: a long name in UTF-8, an 8.3 name from the code page.
    const auto present = [&](const std::string& as) {
        error_line("can't inject %s: name %s already in %s\n", shown.c_str(), as.c_str(), a.where.c_str());
        return Placement::present;
    };
    if (long_names) {
        long_name = stored_long_name(r.host_name);
        if (find_long_name(a, long_name) != std::string::npos) return present(printable(long_name));
        if (!needs_long_name(long_name)) {
            set_name(r, short_name_in_code_page(long_name));
            long_name.clear();
            make_fat_name(name, r);
            if (area_holds(a, name)) return present(shown_name(r.name));
        }
    } else {
        // The alias is the one the host directory gives the file, the same
        // on every run, so that a second run finds the file present.
        make_fat_name(name, r);
        if (area_holds(a, name)) return present(shown_name(r.name));
    }

    if (!long_name.empty()) {
        const std::u16string units = utf8_to_utf16(long_name);
        if (units.size() > long_name_max_units) {
            error_line("can't inject %s: name longer than %u UTF-16 units\n", shown.c_str(),
                       static_cast<unsigned>(long_name_max_units));
            return Placement::no_entries;
        }
        const std::string alias = make_alias(a, long_name);
        set_name(r, alias);
        make_fat_name(name, r);
        place.long_entries = make_long_name_entries(units, name);
    }

    const std::size_t count = place.long_entries.size() / dir_entry_bytes + 1;
    place.slot = first_free_run(a, count);
    const std::size_t entries = entry_count(a);
    if (a.grows) {
        place.grow_entries = place.slot + count > entries ? place.slot + count - entries : 0;
        if (place.slot + count > max_directory_entries) {
            error_line("can't inject %s: %s full\n", shown.c_str(), a.where.c_str());
            return Placement::no_entries;
        }
    } else if (place.slot == entries) {
        if (count == 1) error_line("can't inject %s: root directory full\n", shown.c_str());
        else
            error_line("can't inject %s: no %lu free entries in a row in the root directory\n", shown.c_str(),
                       static_cast<unsigned long>(count));
        return Placement::no_entries;
    }
    return Placement::placed;
}

std::uint8_t* take_slots(std::vector<std::uint8_t>& bytes, std::size_t entry_limit, const RootPlacement& place) {
    const EntryArea a{&bytes, entry_limit, false, {}, nullptr};
    const std::size_t entries = entry_count(a);
    const std::size_t count = place.long_entries.size() / dir_entry_bytes + 1;
    const bool reaches_end = place.slot + count > area_end(a);
    std::uint8_t* first = &bytes[place.slot * dir_entry_bytes];
    std::copy(place.long_entries.begin(), place.long_entries.end(), first);
    std::uint8_t* entry = first + place.long_entries.size();
    // A deleted entry's case flags, dates and high cluster word (or a long
    // name's text in those bytes) belong to the old file, not to this one.
    std::memset(entry, 0, dir_entry_bytes);
    if (reaches_end && place.slot + count < entries) bytes[(place.slot + count) * dir_entry_bytes] = 0;
    return entry;
}
