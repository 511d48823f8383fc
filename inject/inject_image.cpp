#include "inject/inject_image.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/text.h"
#include "base/on_disk.h"
#include "inject/host_search.h"
#include "inject/image_directory.h"
#include "inject/long_name_entries.h"
#include "inject/inject_file.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "platform/short_name.h"
#include "volume/volume.h"

namespace {

constexpr std::uint8_t fill_byte = 0xF6;

// The components of a path in the image; empty ones (a leading or a doubled
// separator) are dropped.
std::vector<std::string> path_components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path + "/") {
        if (c != '/' && c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

// One host directory on the way down a tree, and the image directory it
// goes into once found or made.
struct Level {
    FindRecord record;
    std::string host_path;  // ends in a separator
    ImageDirectory* dir = nullptr;
    bool made_in_step = false;
    bool failed = false;  // something below it was not stored: not made for nothing
};

// The injection into one open image: its directory tree, the target
// directory and what the run has stored.
class Injection {
public:
    Injection(const InjectOptions& options, Volume& v, HostFolderSearch& folders)
        : options_(options), v_(v), tree_(v), folders_(folders), stamp_(run_stamp()), to_dir_(&tree_.root()) {}

    DirectoryTree& tree() { return tree_; }
    bool all_stored() const { return all_stored_; }

    // Writes what the run changed: the FAT first, then the directories and
    // the root directory, so that a write that fails leaves clusters taken
    // that nothing points at (which fsck.fat gives back), never an entry on
    // a free cluster. Should one fail, every file reported stored in this
    // image is named before the run ends: the image may not hold it.
    void store() {
        try {
            store_fat(v_);
            tree_.store();
            store_root_dir(v_);
        } catch (const FatalError&) {
            for (const std::string& shown : reported_)
                error_line("can't inject %s: the image's directories could not be written\n", shown.c_str());
            throw;
        }
    }
    void set_image(const HostFileId& id) { image_id_ = id; }

    // The --to directory: refused (false) before anything changes when a
    // component names a file, is no 8.3 name without --long-names, or the
    // path is too deep; otherwise made where missing, as a step of its own.
    bool reach_to_path() {
        if (!options_.to_path) return true;
        const std::string& typed = *options_.to_path;
        const std::vector<std::string> parts = path_components(typed);
        const auto refuse = [&](const std::string& name, const char* why) {
            error_line("can't inject into %s: %s %s\n", printable(typed).c_str(), printable(name).c_str(), why);
            return false;
        };
        if (parts.size() > max_directory_levels) {
            error_line("can't inject into %s: more than %u levels of directories\n", printable(typed).c_str(),
                       static_cast<unsigned>(max_directory_levels));
            return false;
        }
        for (const std::string& part : parts)
            if (!options_.long_names && !is_valid_short_name(part)) return refuse(part, "is no 8.3 name (see --long-names)");
        ImageDirectory* at = &tree_.root();
        std::size_t k = 0;
        for (; k < parts.size(); ++k) {
            ImageDirectory* child = nullptr;
            const ChildResult found = tree_.open_child(*at, key_of(parts[k]), options_.long_names, child);
            if (found == ChildResult::missing) break;
            if (found == ChildResult::is_a_file) return refuse(parts[k], "is a file");
            if (found == ChildResult::damaged) return refuse(parts[k], "is a damaged directory");
            at = child;
        }
        to_levels_ = parts.size();
        if (k < parts.size()) {
            const long long length = v_.source->length();
            if (length < 0) fail_image_io();
            tree_.begin();
            TargetResult made_all = TargetResult::reached;
            for (; k < parts.size() && at; ++k) {
                FindRecord r = record_of(parts[k]);
                ImageDirectory* made = nullptr;
                made_all = make_directory(*at, r, "", made);
                at = made_all == TargetResult::reached ? made : nullptr;
            }
            if (!at || !tree_.write_new_clusters()) {
                tree_.roll_back();
                if (at) {
                    v_.source->cut(static_cast<std::uint64_t>(length));
                    fail_image_io();
                }
                // A full root directory is said by the placement already.
                if (made_all == TargetResult::no_room)
                    error_line("can't inject into %s: not enough free space on image\n", printable(typed).c_str());
                all_stored_ = false;
                to_dir_ = nullptr;
                return true;
            }
            tree_.commit();
        }
        at->asked = true;
        to_dir_ = at;
        return true;
    }

    // Every match of one file name: files into the target directory, and
    // with --recursive directories with their trees below it.
    void inject_name(const std::string& file_name) {
        std::string name = file_name;
        if (options_.recursive)
            while (name.size() > 1 && host_is_separator(name.back())) name.pop_back();
        const std::string folder = directory_part(name);
        FindRecord record;
        bool found = find_first_host(folders_, name, options_.recursive, record);
        // A name that finds no file, or lies in a directory that cannot be
        // read, is named: a run that stores nothing of it is no success.
        if (!found) {
            error_line("can't read %s\n", printable(file_name).c_str());
            all_stored_ = false;
        }
        if (!to_dir_) {
            // The --to directory could not be made: nothing goes in.
            all_stored_ = all_stored_ && !found;
            return;
        }
        std::vector<Level> levels;
        for (; found; found = find_next_host(record)) {
            if (record.attrib & attr_directory) walk_directory(folder, record, levels);
            else if (!passed_over_as_unusable(folder, record)) inject_one(folder, record, levels);
        }
    }

private:
    const InjectOptions& options_;
    Volume& v_;
    DirectoryTree tree_;
    HostFolderSearch& folders_;
    DirectoryStamp stamp_;
    std::vector<std::uint8_t> run_buffer_;
    HostFileId image_id_;
    ImageDirectory* to_dir_;
    std::size_t to_levels_ = 0;
    bool all_stored_ = true;
    std::vector<HostFileId> walked_;  // host directories entered, each once
    std::vector<std::string> reported_;  // the files reported stored, as shown

    bool attributes() const { return options_.to_path.has_value() || options_.recursive; }

    // A --to component as a directory entry names it.
    std::string key_of(const std::string& part) const {
        return options_.long_names ? part : short_name_in_code_page(part);
    }
    FindRecord record_of(const std::string& part) const {
        FindRecord r;
        const std::string name83 = options_.long_names ? std::string() : short_name_in_code_page(part);
        std::strncpy(r.name, name83.c_str(), sizeof r.name - 1);
        r.host_name = part;
        return r;
    }
    std::string key_of(const FindRecord& r) const { return options_.long_names ? r.host_name : r.name; }

    // Makes the directory `r` names in `parent`, within the current step.
    TargetResult make_directory(ImageDirectory& parent, FindRecord r, const std::string& folder,
                                ImageDirectory*& made) {
        RootPlacement place;
        const Placement placed = place_in_directory(tree_.area(parent), r, folder, options_.long_names, place);
        if (placed != Placement::placed)
            return placed == Placement::present ? TargetResult::passed_over : TargetResult::not_stored;
        made = tree_.make_child(parent, r, place, stamp_);
        return made ? TargetResult::reached : TargetResult::no_room;
    }

    // The image directory of the innermost level, made with every level
    // above it that is still missing, in the current step.
    TargetResult reach(std::vector<Level>& levels, ImageDirectory*& into) {
        ImageDirectory* at = to_dir_;
        for (Level& l : levels) {
            if (!l.dir) {
                ImageDirectory* child = nullptr;
                const ChildResult found = tree_.open_child(*at, key_of(l.record), options_.long_names, child);
                if (found == ChildResult::missing) {
                    const std::string folder = directory_part(l.host_path.substr(0, l.host_path.size() - 1));
                    const TargetResult made = make_directory(*at, l.record, folder, child);
                    if (made != TargetResult::reached) return made;
                    l.made_in_step = true;
                } else if (found != ChildResult::opened) {
                    return TargetResult::passed_over;  // seen when the level was entered
                }
                l.dir = child;
            }
            at = l.dir;
        }
        into = at;
        return TargetResult::reached;
    }

    // After a step: the levels made in it stay made, or are gone again.
    static void settle(std::vector<Level>& levels, bool kept) {
        for (Level& l : levels) {
            if (l.made_in_step && !kept) l.dir = nullptr;
            l.made_in_step = false;
        }
    }

    // A host entry of a tree that is no file to read, named with its reason.
    static bool passed_over_as_unusable(const std::string& folder, const FindRecord& record) {
        if (!record.unusable) return false;
        error_line("can't inject %s: %s\n", printable(folder + record.host_name).c_str(),
                   record.is_link ? "a link to nothing" : "not a regular file");
        return true;
    }

    void inject_one(const std::string& folder, const FindRecord& record, std::vector<Level>& levels) {
        // The image is never injected into itself, however it is spelled.
        // The search tells most hosts' files apart already.
        const HostFileId id = record.id.known ? record.id : host_file_id(folder + record.host_name);
        if (host_same_file(id, image_id_)) return;
        InjectTarget target;
        target.tree = &tree_;
        target.attributes = attributes();
        if (!levels.empty() || to_dir_ != &tree_.root())
            target.directory = [&](ImageDirectory*& into) { return reach(levels, into); };
        const InjectResult result = inject_file(v_, run_buffer_, record, folder, options_.long_names, target);
        settle(levels, result == InjectResult::injected);
        if (result == InjectResult::injected) reported_.push_back(printable(folder + record.host_name));
        if (result != InjectResult::injected)
            for (Level& l : levels) l.failed = true;
        if (result == InjectResult::not_stored) all_stored_ = false;
        if (result == InjectResult::image_failed) {
            // The files before it are in the image and were reported so.
            error_line("can't inject %s: the image could not be written\n",
                       printable(folder + record.host_name).c_str());
            store();
            fail_image_io();
        }
    }

    void walk_directory(const std::string& folder, const FindRecord& record, std::vector<Level>& levels) {
        const std::string host_path = folder + record.host_name;
        const std::string shown = printable(host_path);
        if (record.is_link) {
            error_line("can't inject %s: a link to a directory, not followed\n", shown.c_str());
            return;
        }
        if (levels.size() + to_levels_ >= max_directory_levels) {
            error_line("can't inject %s: more than %u levels of directories\n", shown.c_str(),
                       static_cast<unsigned>(max_directory_levels));
            all_stored_ = false;
            return;
        }
        const HostFileId id = record.id.known ? record.id : host_file_id(host_path);
        for (const HostFileId& w : walked_)
            if (host_same_file(w, id)) {
                error_line("can't inject %s: the same directory as one injected already\n", shown.c_str());
                return;
            }
        walked_.push_back(id);
        HostDir opened;
        if (!host_open_directory(host_path, &opened)) {
            error_line("can't read %s\n", shown.c_str());
            all_stored_ = false;
            return;
        }
        host_close_directory(&opened);

        // Found already in the image, or a file there that it cannot be.
        Level level{record, host_path + host_path_separator, nullptr, false, false};
        ImageDirectory* parent = to_dir_;
        for (const Level& l : levels) parent = l.dir;
        if (parent) {
            ImageDirectory* child = nullptr;
            const ChildResult found = tree_.open_child(*parent, key_of(record), options_.long_names, child);
            if (found == ChildResult::is_a_file || found == ChildResult::damaged) {
                error_line("can't inject %s: %s is %s\n", shown.c_str(),
                           printable(parent->path.empty() ? std::string(record.name)
                                                          : parent->path + "\\" + record.name)
                               .c_str(),
                           found == ChildResult::is_a_file ? "a file" : "a damaged directory");
                all_stored_ = false;
                return;
            }
            level.dir = child;
        }
        levels.push_back(level);

        FindRecord entry;
        bool found = find_first_host(folders_, level.host_path + "*", true, entry);
        for (; found; found = find_next_host(entry)) {
            if (entry.attrib & attr_directory) walk_directory(level.host_path, entry, levels);
            else if (!passed_over_as_unusable(level.host_path, entry)) inject_one(level.host_path, entry, levels);
        }
        // A directory with nothing stored in it (empty on the host, or all
        // of it passed over) is made all the same, as mcopy -s makes it;
        // not one whose files could not be stored.
        if (!levels.back().dir && !levels.back().failed) make_empty(levels);
        const bool failed = levels.back().failed;
        levels.pop_back();
        if (failed)
            for (Level& l : levels) l.failed = true;
    }

    // A host directory made for itself, as a step of its own.
    void make_empty(std::vector<Level>& levels) {
        if (levels.back().dir) return;
        const long long length = v_.source->length();
        if (length < 0) fail_image_io();
        tree_.begin();
        ImageDirectory* into = nullptr;
        const TargetResult made = reach(levels, into);
        if (made == TargetResult::reached && !tree_.write_new_clusters()) {
            // As for a file: the image as it was before the directory.
            tree_.roll_back();
            settle(levels, false);
            v_.source->cut(static_cast<std::uint64_t>(length));
            store();
            fail_image_io();
        }
        if (made != TargetResult::reached) {
            tree_.roll_back();
            if (made == TargetResult::no_room)
                error_line("can't inject %s: not enough free space on image\n",
                           printable(levels.back().host_path).c_str());
            all_stored_ = false;
            for (Level& l : levels) l.failed = true;
            settle(levels, false);
            return;
        }
        tree_.commit();
        settle(levels, true);
    }
};

}  // namespace


ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path) {
    HostFolderSearch folders;
    return inject_into_image(options, image_path, folders);
}

ImageInjection inject_into_image(const InjectOptions& options, const std::string& image_path,
                                 HostFolderSearch& folders) {
    const std::string full_image_path = host_full_path(image_path);
    print_shown("image file : " + printable(full_image_path) + "  ");
    if (options.new_image) create_blank_image(image_path, *options.new_image);

    const OpenedVolume opened =
        open_volume(image_path, VolumeAccess::update, true, [&] { say_waiting_for_lock(image_path); });
    if (opened.fault == OpenFault::not_writable_container) {
        // Refused before anything is written: a container keeps its own
        // records around the sectors, which a write into the volume would
        // have to keep whole.
        std::fputs("\n", stdout);
        error_line("can't inject into %s: %s, convert it to a raw image first\n", printable(image_path).c_str(),
                   image_kind_description(opened.kind));
        return ImageInjection::refused;
    }
    if (!opened.volume) {
        if (opened.fault == OpenFault::not_a_disk_image) std::fputs("this file is not a disk image\n", stdout);
        return ImageInjection::not_a_disk_image;
    }
    Volume& v = *opened.volume;
    print_label_line(v.root.label);
    const std::uint32_t volume_bytes = volume_bytes_of(v.geometry.params);
    std::printf("%lu bytes free\n\n\n", static_cast<unsigned long>(free_bytes(v)));

    Injection injection(options, v, folders);
    if (!injection.reach_to_path()) return ImageInjection::refused;
    injection.set_image(host_file_id(image_path));
    const unsigned long reads_before = folders.folder_reads();
    for (const std::string& file_name : options.file_names) injection.inject_name(file_name);
    const bool all_stored = injection.all_stored();
    host_search_counts.folder_reads += folders.folder_reads() - reads_before;

    // The image file is grown before the FAT and the root directory are
    // stored, and cut back to where it ended should the host not take it all.
    const long long source_length = v.source->length();
    if (source_length < 0) fail_image_io();
    const auto length = static_cast<std::uint32_t>(source_length);
    bool grown = true;
    if (length < volume_bytes) {
        std::uint32_t target = volume_bytes;
        if (options.truncate_image) {
            const std::uint32_t cylinder = v.geometry.cylinder_bytes;
            // A volume without a cylinder size cannot be rounded to one.
            target = cylinder ? (length + cylinder - 1) / cylinder * cylinder : volume_bytes;
            // The last cylinder may be cut short by the end of the volume.
            target = std::min(target, volume_bytes);
        }
        if (target > length && !v.source->append(fill_byte, target - length)) {
            std::fputs("Disk full !\n", stdout);
            v.source->cut(static_cast<std::uint64_t>(source_length));
            grown = false;
        }
    }
    injection.store();
    return grown && all_stored ? ImageInjection::done : ImageInjection::incomplete;
}
