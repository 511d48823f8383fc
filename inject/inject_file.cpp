#include "inject/inject_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/file_handle.h"
#include "base/le.h"
#include "base/messages.h"
#include "base/on_disk.h"
#include "base/text.h"
#include "inject/image_directory.h"
#include "inject/long_name_entries.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

void make_fat_name(std::uint8_t* dest, const FindRecord& r) {
    std::memset(dest, ' ', 11);
    const char* p = r.name;
    for (int i = 0; i < 8 && *p && *p != '.'; ++i) dest[i] = static_cast<std::uint8_t>(*p++);
    if (*p) {
        ++p;  // the dot, or the ninth character of a name without one
        for (int i = 8; i < 11 && *p; ++i) dest[i] = static_cast<std::uint8_t>(*p++);
    }
    // 0xE5 first marks a deleted entry; DOS stores such a name with 0x05.
    if (dest[0] == entry_deleted) dest[0] = entry_stands_for_e5;
}

void fill_dir_entry(std::uint8_t* entry, const FindRecord& r) {
    make_fat_name(entry + dir_entry::name, r);
    entry[dir_entry::attributes] = r.attrib;
    put_le16(entry + dir_entry::time, r.time);
    put_le16(entry + dir_entry::date, r.date);
    put_le32(entry + dir_entry::size, r.size);
}

namespace {

enum class ChainResult { written, read_failed, changed, image_failed };

// Allocates the file's chain first-fit, a run of consecutive free clusters at
// a time, and writes each run of the host file's data as soon as it has its
// clusters. The end of the last cluster is zeros, so that nothing left over
// from earlier files reaches the image. The host file must hold the size the
// search gave it, no byte less or more (changed). Unless written,
// `chain_start` names what was allocated (0 for nothing).
ChainResult write_chain(Volume& v, std::vector<std::uint8_t>& run_buffer, std::FILE* in, std::uint32_t size,
                        std::uint8_t* entry, std::uint16_t& chain_start) {
    const std::uint16_t cluster_size = v.geometry.cluster_size;
    const std::uint16_t run_limit = static_cast<std::uint16_t>(65535 / cluster_size);
    if (run_buffer.size() < static_cast<std::size_t>(run_limit) * cluster_size)
        allocating([&] { run_buffer.resize(static_cast<std::size_t>(run_limit) * cluster_size); });

    const std::vector<std::uint16_t>& fat = v.fat.entries;
    const std::uint32_t end = v.geometry.data_cluster_count + 2u;  // never past the table's entries
    std::uint32_t needed = static_cast<std::uint32_t>((std::uint64_t{size} + cluster_size - 1) / cluster_size);
    std::uint16_t previous = 0xFFFF;
    std::uint32_t unread = size;
    chain_start = 0;
    while (needed > 0) {
        std::uint32_t first = previous == 0xFFFF ? 2u : previous + 1u;
        while (first < end && fat[first] != 0) ++first;
        if (first >= end) break;  // cannot happen after the space test; never leave the data area
        if (previous == 0xFFFF) {
            chain_start = static_cast<std::uint16_t>(first);
            put_le16(entry + dir_entry::first_cluster, chain_start);
        } else {
            fat_set(v, previous, static_cast<std::uint16_t>(first));
        }
        std::uint32_t length = 1;
        const std::uint32_t most = std::min<std::uint32_t>(run_limit, needed);
        while (length < most && first + length < end && fat[first + length] == 0) ++length;
        for (std::uint32_t k = 0; k + 1 < length; ++k)
            fat_set(v, static_cast<std::uint16_t>(first + k), static_cast<std::uint16_t>(first + k + 1));
        fat_set(v, static_cast<std::uint16_t>(first + length - 1), 0xFFFF);
        previous = static_cast<std::uint16_t>(first + length - 1);

        const std::size_t bytes = static_cast<std::size_t>(length) * cluster_size;
        const std::size_t want = std::min<std::size_t>(bytes, unread);
        const std::size_t got = std::fread(run_buffer.data(), 1, want, in);
        if (got != want) return std::ferror(in) ? ChainResult::read_failed : ChainResult::changed;
        unread -= static_cast<std::uint32_t>(got);
        std::fill(run_buffer.begin() + static_cast<long>(got), run_buffer.begin() + static_cast<long>(bytes), 0);
        if (!write_clusters(v, run_buffer.data(), static_cast<std::uint16_t>(first),
                            static_cast<std::uint16_t>(length)))
            return ChainResult::image_failed;
        needed -= length;
    }
    // A byte past the size: the file has grown since the search.
    std::uint8_t past_end = 0;
    if (std::fread(&past_end, 1, 1, in) == 1) return ChainResult::changed;
    return std::ferror(in) ? ChainResult::read_failed : ChainResult::written;
}

// The host's attributes a FAT entry takes over.
constexpr std::uint8_t host_attributes = attr_read_only | attr_hidden | attr_system;

}  // namespace

InjectResult inject_file(Volume& v, std::vector<std::uint8_t>& run_buffer, FindRecord r, const std::string& folder,
                         bool long_names) {
    DirectoryTree tree(v);
    InjectTarget target;
    target.tree = &tree;
    return inject_file(v, run_buffer, std::move(r), folder, long_names, target);
}

InjectResult inject_file(Volume& v, std::vector<std::uint8_t>& run_buffer, FindRecord r, const std::string& folder,
                         bool long_names, const InjectTarget& target) {
    const std::string host_path = folder + r.host_name;
    if (r.too_large) {
        error_line("can't inject %s: 4 GB or more, larger than a FAT file can be\n", printable(host_path).c_str());
        return InjectResult::not_stored;
    }
    const auto no_room = [&] {
        error_line("can't inject %s: not enough free space on image\n", printable(host_path).c_str());
        return InjectResult::not_stored;
    };
    if (free_bytes(v) < r.size) return no_room();

    // Everything the file changes in the FAT and the directories, the
    // directories made for it among them, is one step, given back whole
    // should the file not be stored.
    DirectoryTree& tree = *target.tree;
    tree.begin();
    ImageDirectory* into = &tree.root();
    if (target.directory) {
        const TargetResult reached = target.directory(into);
        if (reached != TargetResult::reached) {
            tree.roll_back();
            if (reached == TargetResult::no_room) return no_room();
            return reached == TargetResult::passed_over ? InjectResult::passed_over : InjectResult::not_stored;
        }
    }
    RootPlacement place;
    const Placement placed = place_in_directory(tree.area(*into), r, folder, long_names, place);
    if (placed != Placement::placed) {
        tree.roll_back();
        return placed == Placement::present ? InjectResult::passed_over : InjectResult::not_stored;
    }
    const std::uint32_t cluster_size = v.geometry.cluster_size;
    const std::uint32_t per_cluster = cluster_size / dir_entry_bytes;
    const std::uint64_t growth = (place.grow_entries + per_cluster - 1) / per_cluster * cluster_size;
    if (free_bytes(v) < r.size + growth) {
        tree.roll_back();
        return no_room();
    }

    // The file is opened before the slot is taken, so that a file that cannot
    // be read leaves the directory and the FAT as they were.
    FileHandle in_file(host_open_file(host_path, "rb"));
    if (!in_file) {
        tree.roll_back();
        error_line("can't read %s\n", printable(host_path).c_str());
        return InjectResult::not_stored;
    }
    std::setvbuf(in_file.get(), nullptr, _IONBF, 0);  // each run is one read request
    // The image file's length as it was, to give back should the data not
    // all reach the image.
    const long long image_length = v.source->length();
    if (image_length < 0) {
        tree.roll_back();
        return InjectResult::image_failed;
    }

    if (place.grow_entries && !tree.grow(*into, place.grow_entries)) {
        tree.roll_back();
        return no_room();
    }
    tree.touch(*into);
    std::vector<std::uint8_t>& entries = tree.entries_of(*into);
    std::uint8_t* entry = take_slots(entries, entries.size() / dir_entry_bytes, place);
    if (target.attributes) r.attrib = static_cast<std::uint8_t>(attr_archive | (r.host_attrib & host_attributes));
    fill_dir_entry(entry, r);
    into->changed = into->first_cluster != 0;
    std::uint16_t chain_start = 0;
    ChainResult written =
        tree.write_new_clusters() ? ChainResult::written : ChainResult::image_failed;
    if (written == ChainResult::written)
        written = write_chain(v, run_buffer, in_file.get(), r.size, entry, chain_start);
    in_file.reset();
    // Only what has left the stream is known to be in the image.
    if (written == ChainResult::written && !v.source->flush()) written = ChainResult::image_failed;
    if (written != ChainResult::written) {
        // A cut the host refuses leaves bytes in free clusters or past the
        // volume that nothing points at.
        tree.roll_back();
        v.source->cut(static_cast<std::uint64_t>(image_length));
        if (written == ChainResult::image_failed) return InjectResult::image_failed;
        if (written == ChainResult::read_failed) error_line("can't read %s\n", printable(host_path).c_str());
        else error_line("%s changed while it was read\n", printable(host_path).c_str());
        return InjectResult::not_stored;
    }
    tree.commit();
    print_shown("inject file " + printable(host_path) + " inject, " + std::to_string(free_bytes(v)) +
                " free on image\n");
    return InjectResult::injected;
}
