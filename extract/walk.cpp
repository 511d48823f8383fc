#include "extract/walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/regional.h"
#include "base/text.h"
#include "extract/deleted.h"
#include "extract/entry.h"
#include "extract/entry_name.h"
#include "extract/extract_file.h"
#include "extract/host_names.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walked_clusters.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/long_name.h"
#include "volume/volume.h"

namespace {

constexpr std::size_t path_column_width = 24;

// After the time of a deleted entry's line. A live line ends with its time,
// which holds only digits, ":", "a" or "p" and a blank.
constexpr char deleted_mark[] = "<DEL>";

// A deleted directory's clusters after its first, read while the one before
// is full (no end mark) and the next free cluster looks like entries, up to
// the longest directory FAT allows.
constexpr std::uint32_t max_directory_entries = 65536;
// Attribute bits no file system sets.
constexpr std::uint8_t attr_unused_bits = 0xC0;

// The smaller of the volume the boot sector claims and the image file: a
// short file claiming a large volume is bounded by what it holds.
std::uint64_t image_length_bound(Volume& v) {
    const std::uint64_t claimed = volume_bytes_of(v.geometry.params);
    if (v.source_length < 0) v.source_length = v.source->length();
    if (v.source_length < 0) return claimed;
    return std::min(claimed, static_cast<std::uint64_t>(v.source_length));
}

}  // namespace

ImageWalk::ImageWalk(Volume& volume, const RunOptions& options, RunProgress& progress)
    : volume_(volume), options_(options), progress_(progress), output_(options.output_path) {}

void ImageWalk::use_image_folder(const std::string& image_path) {
    std::string stem = image_path.substr(directory_part(image_path).size());
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0) stem.resize(dot);
    output_.set_image_folder(host_safe_utf8_name(stem), &progress_.image_folders);
}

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
                                   std::size_t middle_length,
                                   const std::optional<std::vector<std::string>>* digests) {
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
    listing_line_.append(stamp, static_cast<std::size_t>(p - stamp));
    if (e.deleted) listing_line_ += deleted_mark;
    // With --hash, a file's line ends in a column for each digest, after the
    // blank that ends the time (or the deleted mark); "-" where none was made.
    if (digests)
        for (std::size_t k = 0; k < options_.hashes.size(); ++k) {
            if (k != 0 || e.deleted) listing_line_ += ' ';
            listing_line_ += *digests && k < (*digests)->size() ? (**digests)[k] : "-";
        }
    listing_line_ += '\n';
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

void ImageWalk::json_entry(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw, bool directory,
                           const std::optional<std::string>& host_path, const std::vector<std::string>* digests) {
    EntryRecord r;
    r.entry = &e;
    r.name = &name;
    r.raw = raw;
    r.path = json_prefix_ + name.short_text;
    r.long_names = options_.long_names;
    if (r.long_names) r.long_path = json_long_prefix_ + name.listed;
    r.directory = directory;
    r.deleted = e.deleted;
    r.extracting = options_.mode != Mode::list && !directory;
    r.host_path = host_path;
    if (!directory && !options_.hashes.empty()) {
        r.algorithms = &options_.hashes;
        r.hashes = digests;
    }
    progress_.catalogue->entry(volume_, r);
}

std::optional<std::vector<std::string>> ImageWalk::digests_of(const EntryInfo& e, const std::string& shown,
                                                              bool hashed) {
    if (!hashed) {
        const std::uint64_t length = extracted_length(volume_.geometry, e);
        if (hash_stopped_ || hashed_bytes_ + length > bound_) {
            if (!hash_stopped_)
                error_line(
                    "warning: %s: files from this image would pass four times its size, no digests for this file "
                    "and the rest\n",
                    shown.c_str());
            hash_stopped_ = true;
            return std::nullopt;
        }
        hashed_bytes_ += length;
        hash_file(volume_, pool_, e, *hashes_);
    }
    return hashes_->finish();
}

void ImageWalk::handle_file(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw) {
    // Both are asked, so that each pattern that selects the file is marked.
    const bool by_short_name = matches_patterns(options_.patterns, e, progress_.selected);
    if (!matches_long_name_patterns(options_, name.long_name, progress_.selected) && !by_short_name) return;
    // With digests or records, the line or record follows the reading of the
    // file, which gives them.
    const bool line_first = !options_.json && !hashes_;
    char size_text[16];
    const std::size_t size_length = put_size(size_text, e.size);
    if (line_first) print_listing_line(e, name, size_text, size_length);
    // The totals are those of the live files, as without --deleted.
    if (!e.deleted) {
        listed_bytes_ += e.size;
        listed_files_ += 1;
    }
    // A plain listing is done with the line: the path below is for the rest.
    if (line_first && options_.mode == Mode::list) return;
    const std::string shown = shown_prefix_ + name.shown;
    bool hashed = false;
    std::optional<std::string> host_path;
    if (options_.mode != Mode::list) host_path = extract_selected(e, name, shown, hashes_.get(), &hashed);
    if (line_first) return;
    // A deleted file's digests would be those of what was recovered, which
    // may not be what it held: none are given.
    std::optional<std::vector<std::string>> digests;
    if (hashes_ && !e.deleted) digests = digests_of(e, shown, hashed);
    if (options_.json) json_entry(e, name, raw, false, host_path, digests ? &*digests : nullptr);
    else print_listing_line(e, name, size_text, size_length, &digests);
}

std::optional<std::string> ImageWalk::extract_selected(const EntryInfo& e, const EntryName& name,
                                                       const std::string& shown, FileHashes* hashes, bool* hashed) {
    // Files passed over below stay listed and counted: only the writing stops.
    // A deleted file counts what can be read of it, not the size it claims:
    // one whose clusters are gone takes nothing from the files after it.
    EntryInfo counted = e;
    if (e.deleted) counted.size = free_clusters().recoverable_bytes(volume_, e.first_cluster, e.size);
    if (!within_extract_bound(counted, shown)) return std::nullopt;
    const bool with_paths = options_.mode == Mode::extract_paths;
    // A directory that could not be made was named once; its files are
    // passed over without a line each.
    if (!(with_paths ? output_.make_pending_dirs() : output_.make_output_path())) {
        failed_ = true;
        return std::nullopt;
    }

    const std::string dir_path = with_paths ? output_.path() : output_.output_path();
    std::string host_name = fitted_host_name(name, shown, dir_path);
    std::string host_path = dir_path + host_name;
    // Asked of the directory's handle, not of the whole path, which may be
    // longer than the host takes.
    const HostDir& dir = output_.top();
    HostFileId id;
    HostPathKind kind = host_path_kind_in(dir, host_name, &id);
    // A directory of this image under the name: the file goes beside it.
    if (kind == HostPathKind::directory && output_.made().made_as(dir.path, host_name, HostPathKind::directory)) {
        host_name = file_name_beside_directory(dir, host_name, shown);
        host_path = dir_path + host_name;
        kind = host_path_kind_in(dir, host_name, &id);
    }
    // A deleted file never goes over a file this image has written: it takes
    // the first "~N" form that none of them holds.
    if (e.deleted && output_.made().made_as(dir.path, host_name, HostPathKind::file)) {
        std::string beside;
        for (unsigned n = 1; beside.empty() || output_.made().made_as(dir.path, beside, HostPathKind::file) ||
                             output_.made().made_as(dir.path, beside, HostPathKind::directory);
             ++n)
            beside = host_name_with_suffix(host_name, "~" + std::to_string(n));
        error_line("warning: %s: deleted file extracted as %s, beside a file of the same name\n", shown.c_str(),
                   printable(beside).c_str());
        host_name = beside;
        host_path = dir_path + host_name;
        kind = host_path_kind_in(dir, host_name, &id);
    }
    // An entry named like the image, extracted beside it, would cut the image
    // being read to nothing; one named like a later image of the run, that
    // image before the run reads it.
    if (kind == HostPathKind::file) {
        for (std::size_t k = 0; k < progress_.images.size(); ++k) {
            if (!host_same_file(id, progress_.images[k])) continue;
            error_line(k == progress_.walked ? "warning: %s: host file is the image being read, not overwritten\n"
                                             : "warning: %s: host file is an image of this run, not overwritten\n",
                       printable(host_path).c_str());
            return std::nullopt;
        }
    }
    // Nothing stood under the name a moment ago: no question to ask.
    if (options_.ask_before_overwrite && kind == HostPathKind::file && host_replaceable_file_in(dir, host_name) &&
        !confirm_destroy(host_path, options_.json ? MessageStream::err : MessageStream::out))
        return std::nullopt;
    // What stands under the name goes first, so that the new file is made in
    // one request; making it still refuses whatever could not be taken away.
    if (kind == HostPathKind::file) host_remove_file_in(dir, host_name);
    const bool written = e.deleted ? extract_deleted_file(volume_, free_clusters(), e, dir, host_name, shown)
                                   : extract_file(volume_, pool_, e, dir, host_name, shown, hashes);
    if (!written) {
        failed_ = true;
        return std::nullopt;
    }
    *hashed = hashes != nullptr && !e.deleted;
    extracted_bytes_ += extracted_length(volume_.geometry, counted);
    if (with_paths || options_.deleted) output_.made().made(dir.path, host_name, HostPathKind::file);
    return host_path;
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

// Whether a cluster of a deleted directory after its first holds directory
// entries rather than a file's data: each entry is free, or has the
// attribute bits a file system sets and no control byte in its name.
bool looks_like_entries(const std::uint8_t* cluster, std::uint32_t size) {
    bool any = false;
    for (std::uint32_t k = 0; k + dir_entry_bytes <= size; k += dir_entry_bytes) {
        const std::uint8_t* e = cluster + k;
        if (e[dir_entry::name] == entry_end_mark) return any;
        if ((e[dir_entry::attributes] & attr_unused_bits) != 0) return false;
        if (e[dir_entry::attributes] != attr_long_name)
            for (int b = 1; b < 11; ++b)
                if (e[b] < ' ') return false;
        any = true;
    }
    return any;
}

bool has_end_mark(const std::uint8_t* cluster, std::uint32_t size) {
    for (std::uint32_t k = 0; k + dir_entry_bytes <= size; k += dir_entry_bytes)
        if (cluster[k + dir_entry::name] == entry_end_mark) return true;
    return false;
}

}  // namespace

const FreeClusters& ImageWalk::free_clusters() {
    if (!free_.found()) free_.find(volume_);
    return free_;
}

// The deleted directory's clusters: its first, when it is free now, then
// the clusters free after it as a deleted file's are taken, while the last
// one read is full and the next one holds entries. Each cluster is walked
// once in the image, as the live directories' are.
std::vector<std::uint8_t> ImageWalk::read_deleted_directory(const EntryInfo& e, const std::string& shown) {
    std::vector<std::uint8_t> buffer;
    const std::uint16_t size = volume_.geometry.cluster_size;
    if (!is_data_cluster(volume_, e.first_cluster)) return buffer;
    if (!free_clusters().is_free(e.first_cluster)) {
        error_line("warning: %s: deleted directory's first cluster is in use again, not walked\n", shown.c_str());
        return buffer;
    }
    bool whole = false;
    const std::vector<std::uint16_t> run =
        free_clusters().run_from(e.first_cluster, max_directory_entries * dir_entry_bytes / size, &whole);
    std::vector<std::uint8_t> cluster(size);
    for (std::size_t k = 0; k < run.size(); ++k) {
        read_clusters(volume_, cluster.data(), run[k], 1);
        if (k != 0 && !looks_like_entries(cluster.data(), size)) break;
        if (!walked_.take(run[k])) break;
        allocating([&] { buffer.insert(buffer.end(), cluster.begin(), cluster.end()); });
        if (has_end_mark(cluster.data(), size)) break;
    }
    return buffer;
}

void ImageWalk::handle_deleted_entry(const std::uint8_t* entries, std::uint32_t index) {
    std::uint8_t raw[dir_entry_bytes];
    std::copy(entries + index * dir_entry_bytes, entries + (index + 1) * dir_entry_bytes, raw);
    raw[dir_entry::name] = recovered_first_byte(entries, index);
    EntryInfo e;
    decode_entry(raw, e);
    e.deleted = true;
    if (options_.long_names) apply_long_name(e, raw, recovered_long_name(entries, index));
    // The records show the bytes as stored, the deleted mark among them.
    const std::uint8_t* stored = entries + index * dir_entry_bytes;
    if ((e.attributes & (attr_label | attr_directory)) == 0) handle_file(e, make_entry_name(e, options_), stored);
    else if ((e.attributes & attr_directory) && e.name[0] != '.')
        handle_subdirectory(e, make_entry_name(e, options_), stored);
}

void ImageWalk::handle_subdirectory(const EntryInfo& e, const EntryName& name, const std::uint8_t* raw) {
    static const char dir_middle[] = "  <REP>   ";
    if (options_.json) json_entry(e, name, raw, true, std::nullopt, nullptr);
    else print_listing_line(e, name, dir_middle, sizeof dir_middle - 1);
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
    const std::string saved_json_prefix = json_prefix_;
    const std::string saved_json_long_prefix = json_long_prefix_;
    const std::vector<std::uint8_t> buffer =
        e.deleted ? read_deleted_directory(e, shown) : read_directory_chain(volume_, e, shown, walked_);
    if (with_paths) output_.push_host_name(fitted_host_name(name, shown, output_.path()), shown);
    if (with_paths && !stopped_) within_entry_bound(shown);
    // Without name patterns the whole tree is rebuilt, empty directories too;
    // with them, only the directories on the way to a selected file.
    if (with_paths && options_.patterns.empty() && !stopped_ && !output_.make_pending_dirs()) failed_ = true;
    shown_prefix_ = shown + '\\';
    prefix_width_ += name.shown_width + 1;
    if (options_.json) {
        json_prefix_ += name.short_text + '/';
        if (options_.long_names) json_long_prefix_ += name.listed + '/';
    }
    walk_path_.push_back(first);
    walk_directory(buffer.data(), static_cast<std::uint32_t>(buffer.size()), e.deleted);
    walk_path_.pop_back();
    if (with_paths) output_.pop();
    shown_prefix_ = saved_prefix;
    prefix_width_ = saved_width;
    json_prefix_ = saved_json_prefix;
    json_long_prefix_ = saved_json_long_prefix;
}

bool ImageWalk::walk_root() {
    listed_files_ = 0;
    listed_bytes_ = 0;
    walk_path_.clear();
    walked_.reset(volume_.geometry.data_cluster_count + 2u);  // indexed by data clusters only
    free_ = FreeClusters();
    extracted_bytes_ = 0;
    entries_made_ = 0;
    stopped_ = false;
    failed_ = false;
    json_prefix_.clear();
    json_long_prefix_.clear();
    hashed_bytes_ = 0;
    hash_stopped_ = false;
    if (!options_.hashes.empty() && !hashes_) hashes_ = std::make_unique<FileHashes>(options_.hashes);
    if (options_.mode != Mode::list || hashes_) {
        const std::uint64_t length = image_length_bound(volume_);
        bound_ = 4 * length;
        entry_bound_ = length / dir_entry_bytes;
    }
    walk_directory(volume_.root.bytes.data(), volume_.geometry.root_dir_bytes);
    return !failed_;
}

void ImageWalk::walk_directory(const std::uint8_t* entries, std::uint32_t length, bool deleted) {
    std::uint32_t n = length / dir_entry_bytes;
    const std::vector<std::string> names =
        options_.long_names ? read_long_names(entries, n) : std::vector<std::string>();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* raw = entries + i * dir_entry_bytes;
        if (raw[dir_entry::name] == entry_end_mark) {
            n = i;
            break;
        }
        EntryInfo e;
        if (!decode_entry(raw, e)) continue;
        e.deleted = deleted;
        if (options_.long_names) apply_long_name(e, raw, names[i]);
        if ((e.attributes & (attr_label | attr_directory)) == 0) handle_file(e, make_entry_name(e, options_), raw);
        else if ((e.attributes & attr_directory) && e.name[0] != '.')
            handle_subdirectory(e, make_entry_name(e, options_), raw);
    }
    if (!options_.deleted) return;
    // The deleted entries after the live ones; a long name's remains are
    // read with the entry they name.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* raw = entries + i * dir_entry_bytes;
        if (raw[dir_entry::name] == entry_deleted && !is_long_name_entry(raw)) handle_deleted_entry(entries, i);
    }
}
