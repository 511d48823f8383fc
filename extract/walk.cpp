#include "extract/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/messages.h"
#include "base/regional.h"
#include "base/run_settings.h"
#include "base/text.h"
#include "extract/entry.h"
#include "extract/extract_file.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walked_clusters.h"
#include "platform/host.h"
#include "volume/volume.h"

std::string dir_prefix;
std::uint32_t listed_bytes = 0;
std::uint32_t listed_files = 0;
RunImages run_images;

namespace {

// First clusters of the directories from the root down to the one being
// walked, and of every directory walked in this image: a damaged image may
// point a subdirectory back at either, which would make the walk endless.
std::vector<std::uint16_t> walk_path;
WalkedClusters walked;

// The host files of one image add up to at most four times the volume's size.
// No real disk comes near it; a damaged one whose entries share one chain, or
// claim sizes no floppy holds, would otherwise fill the host's disk.
// Kept with it: whether a file or directory of the image could not be
// created, which the run's exit code tells at the end.
struct ImageExtraction {
    std::uint64_t bound = 0;
    std::uint64_t bytes = 0;
    // Directories and empty files cost the host too: no more of them than
    // the image file has 32-byte entries.
    std::uint64_t entry_bound = 0;
    std::uint64_t entries = 0;
    bool stopped = false;
    bool failed = false;
};
ImageExtraction extraction;

// Counts one more file or directory made from the image.
bool within_entry_bound(const std::string& shown) {
    if (!extraction.stopped && extraction.entries < extraction.entry_bound) {
        ++extraction.entries;
        return true;
    }
    if (!extraction.stopped)
        error_line("warning: %s: entries from this image would pass the number it holds, this one and the rest not "
                   "extracted\n",
                   shown.c_str());
    extraction.stopped = true;
    return false;
}

bool within_extract_bound(const EntryInfo& e) {
    if (extraction.stopped) return false;
    const std::string shown = shown_path(dir_prefix + listed_name(e));
    if (extraction.bytes + extracted_length(e) > extraction.bound) {
        error_line("warning: %s: files from this image would pass four times its size, this file and the rest not "
                   "extracted\n",
                   shown.c_str());
        extraction.stopped = true;
        return false;
    }
    return within_entry_bound(shown);
}

// The smaller of the volume the boot sector claims and the image file: a
// short file claiming a large volume is bounded by what it holds.
std::uint64_t image_length_bound() {
    const std::uint64_t claimed = std::uint64_t{image_volume.params.total_sectors} * 512u;
    if (image_volume.file_length < 0) image_volume.file_length = host_file_length(image_volume.image_file);
    if (image_volume.file_length < 0) return claimed;
    const auto length = static_cast<std::uint64_t>(image_volume.file_length);
    return std::min(claimed, length > image_volume.header_offset ? length - image_volume.header_offset : 0);
}

// The entry's host name in the host directory `dir`, cut to fit the host.
std::string fitted_host_name(const EntryInfo& e, const std::string& shown, const std::string& dir) {
    std::string name = host_name_of(e);
    // 8.3 names always fit.
    return long_names ? dir_stack.made.fit(dir, name, shown) : name;
}

// The line is built whole and handed on in one piece; its storage is kept
// from line to line.
std::string listing_line;

// The path column, the middle part (size or <REP>), then the date and time.
void print_listing_line(const EntryInfo& e, const char* middle, std::size_t middle_length) {
    listing_line = listing_column(dir_prefix + listed_name(e));
    listing_line.append(middle, middle_length);
    char stamp[40];  // room for the date and the time, whatever numbers they hold
    char* p = put_date(stamp, e.day, e.month, e.year);
    *p++ = ' ';
    p = put_time(p, e.hour, e.minute, e.second);
    *p++ = '\n';
    listing_line.append(stamp, static_cast<std::size_t>(p - stamp));
    print_shown(listing_line);
}

// "%8lu  ": the size right-aligned in eight places, then two blanks.
std::size_t put_size(char* out, std::uint32_t size) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    std::size_t k = 0;
    for (int pad = 8 - n; pad > 0; --pad) out[k++] = ' ';
    while (n > 0) out[k++] = digits[--n];
    out[k++] = ' ';
    out[k++] = ' ';
    return k;
}

void handle_file(const EntryInfo& e) {
    // Both are asked, so that each pattern that selects the file is marked.
    const bool by_short_name = matches_patterns(e) != 0;
    if (!matches_long_name_patterns(e) && !by_short_name) return;
    char size_text[16];
    print_listing_line(e, size_text, put_size(size_text, e.size));
    listed_bytes += e.size;
    listed_files += 1;
    // Files passed over below stay listed and counted: only the writing stops.
    if (run_mode != 2 && run_mode != 3) return;
    if (!within_extract_bound(e)) return;
    // A directory that could not be made was named once; its files are
    // passed over without a line each.
    if (!(run_mode == 3 ? make_pending_dirs() : make_output_path())) {
        extraction.failed = true;
        return;
    }

    const std::string shown = shown_path(dir_prefix + listed_name(e));
    const std::string dir_path = run_mode == 3 ? dir_stack_path() : output_path;
    std::string host_name = fitted_host_name(e, shown, dir_path);
    std::string host_path = dir_path + host_name;
    HostPathKind kind = host_path_kind(host_path);
    // A directory of this image under the name: the file goes beside it.
    if (kind == HostPathKind::directory &&
        dir_stack.made.made_as(dir_stack_top().path, host_name, HostPathKind::directory)) {
        host_name = file_name_beside_directory(dir_stack_top(), host_name, shown);
        host_path = dir_path + host_name;
        kind = host_path_kind(host_path);
    }
    // An entry named like the image, extracted beside it, would cut the image
    // being read to nothing; one named like a later image of the run, that
    // image before the run reads it.
    if (kind == HostPathKind::file) {
        const HostFileId id = host_file_id(host_path);
        for (std::size_t k = 0; k < run_images.files.size(); ++k) {
            if (!host_same_file(id, run_images.files[k])) continue;
            error_line(k == run_images.walked ? "warning: %s: host file is the image being read, not overwritten\n"
                                              : "warning: %s: host file is an image of this run, not overwritten\n",
                       printable(host_path).c_str());
            return;
        }
    }
    if (ask_before_overwrite && host_replaceable_file(host_path) && !confirm_destroy(host_path)) return;
    if (!extract_file(e, dir_stack_top(), host_name, shown)) {
        extraction.failed = true;
        return;
    }
    extraction.bytes += extracted_length(e);
    if (run_mode == 3) dir_stack.made.made(dir_stack_top().path, host_name, HostPathKind::file);
}

// The subdirectory's clusters in chain order. A chain that comes back to a
// cluster already walked, its own or another directory's, is cut there, so
// that the directories of an image together are no longer than its data area.
std::vector<std::uint8_t> read_directory_chain(const EntryInfo& e, const std::string& shown) {
    std::vector<std::uint8_t> buffer;
    const std::uint16_t size = image_volume.cluster_size;
    std::uint16_t cluster = e.first_cluster;
    while (is_data_cluster(cluster)) {
        if (!walked.take(cluster)) {
            error_line("warning: %s: directory's cluster chain loops, read up to the loop\n", shown.c_str());
            break;
        }
        const std::size_t grown = buffer.size() + size;
        allocating([&] { buffer.resize(grown); });
        read_clusters(buffer.data() + grown - size, cluster, 1);
        cluster = next_in_chain(cluster);
    }
    return buffer;
}

void handle_subdirectory(const EntryInfo& e) {
    static const char dir_middle[] = "  <REP>   ";
    print_listing_line(e, dir_middle, sizeof dir_middle - 1);
    const std::string shown = shown_path(dir_prefix + listed_name(e));
    const std::uint16_t first = e.first_cluster;
    if (is_data_cluster(first)) {
        for (std::uint16_t ancestor : walk_path)
            if (ancestor == first) {
                error_line("warning: %s: directory loops back to a directory above it, not walked\n",
                           shown.c_str());
                return;
            }
        if (walked.contains(first)) {
            error_line("warning: %s: directory shares its clusters with another one, not walked again\n",
                       shown.c_str());
            return;
        }
        if (static_cast<int>(walk_path.size()) >= max_walk_depth) {
            error_line("warning: %s: directory nested deeper than %d levels, not walked\n", shown.c_str(),
                       max_walk_depth);
            return;
        }
    }

    const std::string saved_prefix = dir_prefix;
    dir_prefix += listed_name(e);
    const std::vector<std::uint8_t> buffer = read_directory_chain(e, shown);
    if (run_mode == 3)
        dir_stack_push_host_name(long_names ? fitted_host_name(e, shown, dir_stack_path()) : host_name_of(e), shown);
    if (run_mode == 3 && !extraction.stopped) within_entry_bound(shown);
    // Without name patterns the whole tree is rebuilt, empty directories too;
    // with them, only the directories on the way to a selected file.
    if (run_mode == 3 && name_patterns.empty() && !extraction.stopped && !make_pending_dirs())
        extraction.failed = true;
    dir_prefix += '\\';
    walk_path.push_back(first);
    walk_directory(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    walk_path.pop_back();
    if (run_mode == 3) dir_stack_pop();
    dir_prefix = saved_prefix;
}

}  // namespace

bool walk_root() {
    listed_files = 0;
    listed_bytes = 0;
    walk_path.clear();
    walked.reset(image_volume.data_cluster_count + 2u);  // indexed by data clusters only
    extraction = ImageExtraction{};
    if (run_mode == 2 || run_mode == 3) {
        const std::uint64_t length = image_length_bound();
        extraction.bound = 4 * length;
        extraction.entry_bound = length / dir_entry_bytes;
    }
    walk_directory(root_dir.bytes.data(), image_volume.root_dir_bytes);
    return !extraction.failed;
}

void walk_directory(const std::uint8_t* entries, std::uint32_t length) {
    const std::uint32_t n = length / dir_entry_bytes;
    const std::vector<std::string> names = long_names ? read_long_names(entries, n) : std::vector<std::string>();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* raw = entries + i * dir_entry_bytes;
        if (raw[0] == 0x00) return;
        EntryInfo e;
        if (!decode_entry(raw, e)) continue;
        if (long_names) apply_long_name(e, raw, names[i]);
        if ((e.attributes & (attr_label | attr_directory)) == 0) handle_file(e);
        else if ((e.attributes & attr_directory) && e.name[0] != '.') handle_subdirectory(e);
    }
}

void reset_walk() {
    dir_prefix.clear();
    listed_bytes = 0;
    listed_files = 0;
    walk_path = {};
    walked.clear();
    run_images = RunImages{};
}
