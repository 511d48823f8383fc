#include "extract/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/regional.h"
#include "base/text.h"
#include "extract/entry.h"
#include "extract/entry_name.h"
#include "extract/extract_file.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walked_clusters.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t path_column_width = 24;

// The smaller of the volume the boot sector claims and the image file: a
// short file claiming a large volume is bounded by what it holds.
std::uint64_t image_length_bound(Volume& v) {
    const std::uint64_t claimed = std::uint64_t{v.geometry.params.total_sectors} * 512u;
    if (v.source_length < 0) v.source_length = v.source->length();
    if (v.source_length < 0) return claimed;
    return std::min(claimed, static_cast<std::uint64_t>(v.source_length));
}

}  // namespace

ImageWalk::ImageWalk(Volume& volume, const RunOptions& options, RunProgress& progress)
    : volume_(volume), options_(options), progress_(progress), output_(options.output_path) {}

bool ImageWalk::within_entry_bound(const std::string& shown) {
    if (!stopped_ && entries_made_ < entry_bound_) {
        ++entries_made_;
        return true;
    }
    if (!stopped_)
        error_line(
            "warning: %s: entries from this image would pass the number it holds, this one and the rest not "
            "extracted\n",
            shown.c_str());
    stopped_ = true;
    return false;
}

bool ImageWalk::within_extract_bound(const EntryInfo& e, const std::string& shown) {
    if (stopped_) return false;
    if (extracted_bytes_ + extracted_length(volume_.geometry, e) > bound_) {
        error_line(
            "warning: %s: files from this image would pass four times its size, this file and the rest not "
            "extracted\n",
            shown.c_str());
        stopped_ = true;
        return false;
    }
    return within_entry_bound(shown);
}

std::string ImageWalk::fitted_host_name(const EntryName& name, const std::string& shown, const std::string& dir) {
    // 8.3 names always fit.
    return options_.long_names ? output_.made().fit(dir, name.host, shown) : name.host;
}

// The path column, the middle part (size or <REP>), then the date and time.
void ImageWalk::print_listing_line(const EntryInfo& e, const EntryName& name, const char* middle,
                                   std::size_t middle_length) {
    // The path padded to 24 characters (not bytes), and a blank.
    listing_line_ = shown_prefix_;
    listing_line_ += name.shown;
    const std::size_t width = prefix_width_ + name.shown_width;
    if (width < path_column_width) listing_line_.append(path_column_width - width, ' ');
    listing_line_ += ' ';
    listing_line_.append(middle, middle_length);
    char stamp[40];  // room for the date and the time, whatever numbers they hold
    char* p = put_date(stamp, options_.regional, e.day, e.month, e.year);
    *p++ = ' ';
    p = put_time(p, options_.regional, e.hour, e.minute, e.second);
    *p++ = '\n';
    listing_line_.append(stamp, static_cast<std::size_t>(p - stamp));
    print_shown(listing_line_);
}

namespace {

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

}  // namespace

void ImageWalk::handle_file(const EntryInfo& e, const EntryName& name) {
    // Both are asked, so that each pattern that selects the file is marked.
    const bool by_short_name = matches_patterns(options_.patterns, e, progress_.selected);
    if (!matches_long_name_patterns(options_, name.long_name, progress_.selected) && !by_short_name) return;
    char size_text[16];
    print_listing_line(e, name, size_text, put_size(size_text, e.size));
    listed_bytes_ += e.size;
    listed_files_ += 1;
    // Files passed over below stay listed and counted: only the writing stops.
    if (options_.mode == Mode::list) return;
    const std::string shown = shown_prefix_ + name.shown;
    if (!within_extract_bound(e, shown)) return;
    const bool with_paths = options_.mode == Mode::extract_paths;
    // A directory that could not be made was named once; its files are
    // passed over without a line each.
    if (!(with_paths ? output_.make_pending_dirs() : output_.make_output_path())) {
        failed_ = true;
        return;
    }

    const std::string dir_path = with_paths ? output_.path() : output_.output_path();
    std::string host_name = fitted_host_name(name, shown, dir_path);
    std::string host_path = dir_path + host_name;
    // Asked of the directory's handle, not of the whole path, which may be
    // longer than the host takes.
    const HostDir& dir = output_.top();
    HostPathKind kind = host_path_kind_in(dir, host_name);
    // A directory of this image under the name: the file goes beside it.
    if (kind == HostPathKind::directory && output_.made().made_as(dir.path, host_name, HostPathKind::directory)) {
        host_name = file_name_beside_directory(dir, host_name, shown);
        host_path = dir_path + host_name;
        kind = host_path_kind_in(dir, host_name);
    }
    // An entry named like the image, extracted beside it, would cut the image
    // being read to nothing; one named like a later image of the run, that
    // image before the run reads it.
    if (kind == HostPathKind::file) {
        const HostFileId id = host_file_id(host_path);
        for (std::size_t k = 0; k < progress_.images.size(); ++k) {
            if (!host_same_file(id, progress_.images[k])) continue;
            error_line(k == progress_.walked ? "warning: %s: host file is the image being read, not overwritten\n"
                                             : "warning: %s: host file is an image of this run, not overwritten\n",
                       printable(host_path).c_str());
            return;
        }
    }
    if (options_.ask_before_overwrite && host_replaceable_file_in(dir, host_name) && !confirm_destroy(host_path))
        return;
    if (!extract_file(volume_, pool_, e, dir, host_name, shown)) {
        failed_ = true;
        return;
    }
    extracted_bytes_ += extracted_length(volume_.geometry, e);
    if (with_paths) output_.made().made(output_.top().path, host_name, HostPathKind::file);
}

namespace {

// The subdirectory's clusters in chain order. A chain that comes back to a
// cluster already walked, its own or another directory's, is cut there, so
// that the directories of an image together are no longer than its data area.
std::vector<std::uint8_t> read_directory_chain(Volume& v, const EntryInfo& e, const std::string& shown,
                                               WalkedClusters& walked) {
    std::vector<std::uint8_t> buffer;
    const std::uint16_t size = v.geometry.cluster_size;
    std::uint16_t cluster = e.first_cluster;
    while (is_data_cluster(v, cluster)) {
        if (!walked.take(cluster)) {
            error_line("warning: %s: directory's cluster chain loops, read up to the loop\n", shown.c_str());
            break;
        }
        const std::size_t grown = buffer.size() + size;
        allocating([&] { buffer.resize(grown); });
        read_clusters(v, buffer.data() + grown - size, cluster, 1);
        cluster = next_in_chain(v, cluster);
    }
    return buffer;
}

}  // namespace

void ImageWalk::handle_subdirectory(const EntryInfo& e, const EntryName& name) {
    static const char dir_middle[] = "  <REP>   ";
    print_listing_line(e, name, dir_middle, sizeof dir_middle - 1);
    const bool with_paths = options_.mode == Mode::extract_paths;
    const std::string shown = shown_prefix_ + name.shown;
    const std::uint16_t first = e.first_cluster;
    if (is_data_cluster(volume_, first)) {
        for (std::uint16_t ancestor : walk_path_)
            if (ancestor == first) {
                error_line("warning: %s: directory loops back to a directory above it, not walked\n", shown.c_str());
                return;
            }
        if (walked_.contains(first)) {
            error_line("warning: %s: directory shares its clusters with another one, not walked again\n",
                       shown.c_str());
            return;
        }
        if (static_cast<int>(walk_path_.size()) >= max_walk_depth) {
            error_line("warning: %s: directory nested deeper than %d levels, not walked\n", shown.c_str(),
                       max_walk_depth);
            return;
        }
    }

    const std::string saved_prefix = shown_prefix_;
    const std::size_t saved_width = prefix_width_;
    const std::vector<std::uint8_t> buffer = read_directory_chain(volume_, e, shown, walked_);
    if (with_paths) output_.push_host_name(fitted_host_name(name, shown, output_.path()), shown);
    if (with_paths && !stopped_) within_entry_bound(shown);
    // Without name patterns the whole tree is rebuilt, empty directories too;
    // with them, only the directories on the way to a selected file.
    if (with_paths && options_.patterns.empty() && !stopped_ && !output_.make_pending_dirs()) failed_ = true;
    shown_prefix_ = shown + '\\';
    prefix_width_ += name.shown_width + 1;
    walk_path_.push_back(first);
    walk_directory(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    walk_path_.pop_back();
    if (with_paths) output_.pop();
    shown_prefix_ = saved_prefix;
    prefix_width_ = saved_width;
}

bool ImageWalk::walk_root() {
    listed_files_ = 0;
    listed_bytes_ = 0;
    walk_path_.clear();
    walked_.reset(volume_.geometry.data_cluster_count + 2u);  // indexed by data clusters only
    extracted_bytes_ = 0;
    entries_made_ = 0;
    stopped_ = false;
    failed_ = false;
    if (options_.mode != Mode::list) {
        const std::uint64_t length = image_length_bound(volume_);
        bound_ = 4 * length;
        entry_bound_ = length / dir_entry_bytes;
    }
    walk_directory(volume_.root.bytes.data(), volume_.geometry.root_dir_bytes);
    return !failed_;
}

void ImageWalk::walk_directory(const std::uint8_t* entries, std::uint32_t length) {
    const std::uint32_t n = length / dir_entry_bytes;
    const std::vector<std::string> names =
        options_.long_names ? read_long_names(entries, n) : std::vector<std::string>();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* raw = entries + i * dir_entry_bytes;
        if (raw[dir_entry::name] == entry_end_mark) return;
        EntryInfo e;
        if (!decode_entry(raw, e)) continue;
        if (options_.long_names) apply_long_name(e, raw, names[i]);
        if ((e.attributes & (attr_label | attr_directory)) == 0) handle_file(e, make_entry_name(e, options_));
        else if ((e.attributes & attr_directory) && e.name[0] != '.')
            handle_subdirectory(e, make_entry_name(e, options_));
    }
}
