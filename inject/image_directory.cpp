/*
 * Keeps an image's directories in memory and edits them in steps that can be undone.
 * Subdirectories are read or made once and found again by first cluster, while the root's bytes
 * stay in the volume. A step runs from begin to commit or roll_back: the FAT and root are copied
 * at its start, a subdirectory only when touch first sees it. New directory clusters are written
 * during the step; store later writes the changed subdirectories whole.
 */
#include "inject/image_directory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/le.h"
#include "base/messages.h"
#include "base/on_disk.h"
#include "inject/inject_file.h"
#include "platform/host.h"
#include "volume/volume.h"

DirectoryStamp run_stamp() {
    long long seconds = static_cast<long long>(std::time(nullptr));
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long v = std::strtoll(fixed, &end, 10);
        // Only a value that is a number to its end counts: "12x" stops at the x and leaves the
        // clock's time.
        if (*fixed && end && *end == 0) seconds = v;
    }
    DirectoryStamp stamp;
    host_dos_stamp(std::max(seconds, 0LL), &stamp.date, &stamp.time);
    return stamp;
}

DirectoryTree::DirectoryTree(Volume& v) : v_(v) {}

std::vector<std::uint8_t>& DirectoryTree::entries_of(ImageDirectory& d) {
    return d.first_cluster == 0 ? v_.root.bytes : d.bytes;
}

// The entry count is taken now, so an area obtained before a directory grows is too short
// afterwards.
EntryArea DirectoryTree::area(ImageDirectory& d) {
    EntryArea a = d.first_cluster == 0 ? root_area(v_)
                                       : EntryArea{&d.bytes, d.bytes.size() / dir_entry_bytes, true, d.path, nullptr};
    a.long_names = &d.long_names;
    return a;
}

ChildResult DirectoryTree::open_child(ImageDirectory& parent, const std::string& name, bool long_names,
                                      ImageDirectory*& child) {
    child = nullptr;
    const std::size_t at = find_in_area(area(parent), name, long_names);
    if (at == std::string::npos) return ChildResult::missing;
    const std::uint8_t* e = &entries_of(parent)[at * dir_entry_bytes];
    // The label bit is tested too because long name entries carry it; they must not pass for
    // directories.
    if ((e[dir_entry::attributes] & (attr_directory | attr_label)) != attr_directory) return ChildResult::is_a_file;
    const std::uint16_t first = get_le16(e + dir_entry::first_cluster);
    // Two entries naming the same first cluster share one object, so edits through either are seen
    // by both.
    if (const auto known = open_.find(first); known != open_.end()) {
        child = known->second.get();
        return ChildResult::opened;
    }
    // Checked before the loop, which uses the cluster number as an index into `seen`.
    if (!is_data_cluster(v_, first)) return ChildResult::damaged;

    auto d = std::make_unique<ImageDirectory>();
    const std::string shown = short_form(e);
    d->path = parent.path.empty() ? shown : parent.path + "\\" + shown;
    d->first_cluster = first;
    // Each cluster once: a chain that runs into itself is damaged.
    std::vector<bool> seen(v_.geometry.data_cluster_count + 2u, false);
    for (std::uint16_t c = first; c != 0xFFFF; c = next_in_chain(v_, c)) {
        if (seen[c] || d->chain.size() * v_.geometry.cluster_size / dir_entry_bytes >= max_directory_entries)
            return ChildResult::damaged;
        seen[c] = true;
        d->chain.push_back(c);
    }
    d->bytes.resize(d->chain.size() * v_.geometry.cluster_size);
    // Read one by one, since neighbours in the chain need not be neighbours on the image.
    for (std::size_t k = 0; k < d->chain.size(); ++k)
        read_clusters(v_, d->bytes.data() + k * v_.geometry.cluster_size, d->chain[k], 1);
    // The object stays at this address while the map grows, so callers may keep the pointer until
    // a roll_back erases a directory made in the step.
    child = d.get();
    open_.emplace(first, std::move(d));
    return ChildResult::opened;
}

bool DirectoryTree::held_by_directory(std::uint16_t c) const {
    for (const auto& [first, d] : open_)
        if (std::find(d->chain.begin(), d->chain.end(), c) != d->chain.end()) return true;
    return false;
}

// `taken` must come in empty. On false it may hold clusters already marked in the FAT, which the
// caller has to release.
bool DirectoryTree::take_clusters(std::size_t count, std::vector<std::uint16_t>& taken) {
    if (v_.fat.free_clusters < count) return false;
    // Cluster numbers start at 2: with 100 data clusters the last is 101 and `end` is 102.
    const std::uint32_t end = v_.geometry.data_cluster_count + 2u;
    for (std::uint32_t c = 2; c < end && taken.size() < count; ++c) {
        // A damaged FAT may call free a cluster of a directory read from the
        // image: taking it would write one directory over the other.
        if (v_.fat.entries[c] != 0 || held_by_directory(static_cast<std::uint16_t>(c))) continue;
        taken.push_back(static_cast<std::uint16_t>(c));
        fat_set(v_, static_cast<std::uint16_t>(c), 0xFFFF);  // taken, so that the next search passes it
    }
    return taken.size() == count;
}

void DirectoryTree::touch(ImageDirectory& d) {
    // Only the first call in a step saves, so later calls cannot replace the old state with a
    // half-changed one. The root is covered by the copy begin makes.
    if (!in_step_ || d.first_cluster == 0 || saved_.count(&d)) return;
    saved_.emplace(&d, Saved{d.bytes, d.chain.size(), d.changed});
}

bool DirectoryTree::grow(ImageDirectory& d, std::size_t entries) {
    const std::size_t per_cluster = v_.geometry.cluster_size / dir_entry_bytes;
    // Rounds up: with 512-byte clusters of 16 entries, 17 entries need (17 + 15) / 16 = 2
    // clusters.
    const std::size_t count = (entries + per_cluster - 1) / per_cluster;
    std::vector<std::uint16_t> taken;
    if (!take_clusters(count, taken)) {
        for (const std::uint16_t c : taken) fat_set(v_, c, 0);
        return false;
    }
    touch(d);
    for (const std::uint16_t c : taken) {
        // Links the old end to the new cluster; the last one taken already carries the end mark.
        fat_set(v_, d.chain.back(), c);
        d.chain.push_back(c);
        new_clusters_.push_back(c);
    }
    // This may move the bytes, so pointers to entries obtained earlier no longer hold.
    d.bytes.resize(d.chain.size() * v_.geometry.cluster_size, 0);
    d.changed = true;
    return true;
}

ImageDirectory* DirectoryTree::make_child(ImageDirectory& parent, FindRecord r, const RootPlacement& place,
                                          const DirectoryStamp& stamp) {
    std::vector<std::uint16_t> taken;
    // The child's own cluster is taken before the parent grows, so either shortage can be undone
    // by freeing what is held here.
    if (!take_clusters(1, taken)) {
        for (const std::uint16_t c : taken) fat_set(v_, c, 0);
        return nullptr;
    }
    if (place.grow_entries && !grow(parent, place.grow_entries)) {
        fat_set(v_, taken[0], 0);
        return nullptr;
    }
    touch(parent);
    // Fetched after the growth, so that the count and the slot pointer below match the enlarged
    // directory.
    std::vector<std::uint8_t>& bytes = entries_of(parent);
    r.attrib = attr_directory;
    r.size = 0;
    r.date = stamp.date;
    r.time = stamp.time;
    std::uint8_t* entry = take_slots(bytes, bytes.size() / dir_entry_bytes, place);
    fill_dir_entry(entry, r);
    // fill_dir_entry does not set the first cluster, so it is put in separately.
    put_le16(entry + dir_entry::first_cluster, taken[0]);
    if (parent.first_cluster != 0) parent.changed = true;

    auto d = std::make_unique<ImageDirectory>();
    std::string shown = r.name;
    d->path = parent.path.empty() ? shown : parent.path + "\\" + shown;
    d->first_cluster = taken[0];
    d->chain = taken;
    d->bytes.assign(v_.geometry.cluster_size, 0);
    d->changed = true;
    // "." and "..", as DOS writes them: ".." of a directory in the root points at cluster 0.
    for (int k = 0; k < 2; ++k) {
        std::uint8_t* dot = d->bytes.data() + k * dir_entry_bytes;
        std::memset(dot, ' ', 11);
        dot[0] = '.';
        if (k == 1) dot[1] = '.';
        dot[dir_entry::attributes] = attr_directory;
        put_le16(dot + dir_entry::time, stamp.time);
        put_le16(dot + dir_entry::date, stamp.date);
        put_le16(dot + dir_entry::first_cluster, k == 0 ? taken[0] : parent.first_cluster);
    }
    new_clusters_.push_back(taken[0]);
    made_.push_back(taken[0]);
    ImageDirectory* made = d.get();
    open_.emplace(taken[0], std::move(d));
    return made;
}

void DirectoryTree::begin() {
    in_step_ = true;
    fat_before_ = v_.fat.entries;
    free_before_ = v_.fat.free_clusters;
    root_before_ = v_.root.bytes;
    saved_.clear();
    made_.clear();
    new_clusters_.clear();
}

void DirectoryTree::write_cluster_of(ImageDirectory& d, std::size_t index) {
    const std::uint16_t size = v_.geometry.cluster_size;
    if (!write_clusters(v_, d.bytes.data() + index * size, d.chain[index], 1)) fail_image_io();
}

bool DirectoryTree::write_new_clusters() {
    // What they hold now; the image's store writes them again with what
    // later steps add.
    const std::uint16_t size = v_.geometry.cluster_size;
    // A cluster belongs to one chain, so the search ends at its first owner. Failure is returned
    // rather than raised, which lets the caller roll the step back.
    for (const std::uint16_t c : new_clusters_) {
        for (auto& [first, d] : open_) {
            const auto at = std::find(d->chain.begin(), d->chain.end(), c);
            if (at == d->chain.end()) continue;
            const auto index = static_cast<std::size_t>(at - d->chain.begin());
            if (!write_clusters(v_, d->bytes.data() + index * size, c, 1)) return false;
            break;
        }
    }
    return true;
}

void DirectoryTree::roll_back() {
    v_.cache.write_position.reset();
    v_.fat.entries = fat_before_;
    v_.fat.free_clusters = free_before_;
    v_.root.bytes = root_before_;
    // Saved directories are restored before any is erased: one made in this step may have been
    // touched too, and its pointer would dangle.
    for (auto& [d, saved] : saved_) {
        d->bytes = saved.bytes;
        d->chain.resize(saved.chain_length);
        d->changed = saved.changed;
    }
    for (const std::uint16_t first : made_) open_.erase(first);
    commit();
}

// Writes nothing; it drops the saved copies, after which the step can no longer be undone.
void DirectoryTree::commit() {
    in_step_ = false;
    saved_.clear();
    made_.clear();
    new_clusters_.clear();
}

void DirectoryTree::store() {
    // After a write that failed (and the cut that gave its bytes back) the
    // stream stands where no one knows: the first cluster is sought.
    v_.cache.write_position.reset();
    for (auto& [first, d] : open_) {
        // Directories only read are skipped, and the flag falls once all clusters are written, so
        // a second store does not repeat them.
        if (!d->changed) continue;
        for (std::size_t k = 0; k < d->chain.size(); ++k) write_cluster_of(*d, k);
        d->changed = false;
    }
}
