#include "walk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "entry.h"
#include "extract_file.h"
#include "host.h"
#include "messages.h"
#include "outdir.h"
#include "patterns.h"
#include "regional.h"
#include "run.h"
#include "text.h"
#include "volume.h"

std::string dir_prefix;
std::uint32_t listed_bytes = 0;
std::uint32_t listed_files = 0;

namespace {

// First clusters of the directories from the root down to the one being
// walked, and of every directory walked in this image: a damaged image may
// point a subdirectory back at either, which would make the walk endless.
std::vector<std::uint16_t> walk_path;
std::vector<bool> walked;

// The line is built whole and handed on in one piece; its storage is kept
// from line to line.
std::string listing_line;

char* copy_printable(char* out, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char u = static_cast<unsigned char>(s[i]);
        *out++ = (u < 0x20 || u == 0x7F) ? '?' : s[i];
    }
    return out;
}

// "%-24s " of the image path, the middle part, then the date and the time.
void print_listing_line(const EntryInfo& e, const char* middle, std::size_t middle_length) {
    const std::size_t name_length = std::strlen(e.full_name);
    const std::size_t path_length = dir_prefix.size() + name_length;
    const std::size_t padded = path_length < 24 ? 24 : path_length;
    // Room for the date and the time, whatever numbers they hold.
    if (listing_line.size() < padded + 1 + middle_length + 40) listing_line.resize(padded + 1 + middle_length + 40);
    char* const start = listing_line.data();
    char* p = copy_printable(start, dir_prefix.data(), dir_prefix.size());
    p = copy_printable(p, e.full_name, name_length);
    while (p < start + padded) *p++ = ' ';
    *p++ = ' ';
    std::memcpy(p, middle, middle_length);
    p = put_date(p + middle_length, e.day, e.month, e.year);
    *p++ = ' ';
    p = put_time(p, e.hour, e.minute, e.second);
    *p++ = '\n';
    std::fwrite(start, 1, static_cast<std::size_t>(p - start), stdout);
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
    if (!matches_patterns(e)) return;
    if (run_mode == 3) make_pending_dirs();
    char size_text[16];
    print_listing_line(e, size_text, put_size(size_text, e.size));
    listed_bytes += e.size;
    listed_files += 1;
    if (run_mode != 2 && run_mode != 3) return;

    const std::string host_path =
        (run_mode == 3 ? dir_stack_path() : output_path) + host_safe_name(e.full_name);
    if (ask_before_overwrite && host_replaceable_file(host_path) && !confirm_destroy(host_path))
        return;
    extract_file(e, host_path);
}

// The subdirectory's clusters in chain order. A chain that comes back to a
// cluster it has already passed is cut there.
std::vector<std::uint8_t> read_directory_chain(const EntryInfo& e, const std::string& shown) {
    std::vector<std::uint8_t> buffer;
    const std::uint16_t size = image_volume.cluster_size;
    std::vector<bool> seen(image_volume.data_cluster_count + 2u);
    std::uint16_t cluster = e.first_cluster;
    while (is_data_cluster(cluster)) {
        if (seen[cluster]) {
            error_line("warning: %s: directory's cluster chain loops, read up to the loop\n", shown.c_str());
            break;
        }
        seen[cluster] = true;
        const std::size_t grown = buffer.size() + size;
        if (grown >= 65536) fatal_error(2, "memory overflow\n");
        try {
            buffer.resize(grown);
        } catch (const std::bad_alloc&) {
            fatal_error(2, "memory overflow\n");
        }
        read_clusters(buffer.data() + grown - size, cluster, 1);
        cluster = next_in_chain(cluster);
    }
    return buffer;
}

void handle_subdirectory(const EntryInfo& e) {
    static const char dir_middle[] = "  <REP>   ";
    print_listing_line(e, dir_middle, sizeof dir_middle - 1);
    const std::string shown = printable(dir_prefix + e.full_name);
    const std::uint16_t first = e.first_cluster;
    if (is_data_cluster(first)) {
        for (std::uint16_t ancestor : walk_path)
            if (ancestor == first) {
                error_line("warning: %s: directory loops back to a directory above it, not walked\n",
                           shown.c_str());
                return;
            }
        if (walked[first]) {
            error_line("warning: %s: directory shares its clusters with another one, not walked again\n",
                       shown.c_str());
            return;
        }
        if (static_cast<int>(walk_path.size()) >= max_walk_depth) {
            error_line("warning: %s: directory nested deeper than %d levels, not walked\n", shown.c_str(),
                       max_walk_depth);
            return;
        }
        walked[first] = true;
    }

    const std::string saved_prefix = dir_prefix;
    dir_prefix += e.full_name;
    const std::vector<std::uint8_t> buffer = read_directory_chain(e, shown);
    if (run_mode == 3) dir_stack_push(e.full_name);
    dir_prefix += '\\';
    walk_path.push_back(first);
    walk_directory(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    walk_path.pop_back();
    if (run_mode == 3) dir_stack_pop();
    dir_prefix = saved_prefix;
}

}  // namespace

void walk_root() {
    listed_files = 0;
    listed_bytes = 0;
    walk_path.clear();
    walked.assign(image_volume.data_cluster_count + 2u, false);
    walk_directory(root_dir.bytes.data(), image_volume.root_dir_bytes);
}

void walk_directory(const std::uint8_t* entries, std::uint32_t length) {
    const std::uint32_t n = length / dir_entry_bytes;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* raw = entries + i * dir_entry_bytes;
        if (raw[0] == 0x00) return;
        EntryInfo e;
        if (!decode_entry(raw, e)) continue;
        if ((e.attributes & (attr_label | attr_directory)) == 0) handle_file(e);
        else if ((e.attributes & attr_directory) && e.name[0] != '.') handle_subdirectory(e);
    }
}
