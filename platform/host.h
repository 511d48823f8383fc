// The operations Kelvane needs from its host. Each host folder under platform/
// implements all of them with the same declarations; nothing outside platform/
// includes a host header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_config.h"  // per-host constants: separators, option prefix

// What tells one file from another, whatever path reaches it: taken once for
// a file that many others are compared with.
struct HostFileId {
    bool known = false;  // the host gave the file's identity
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::string full_path;  // compared instead where the identity is unknown
};

// The attribute bits a host file carries into a FAT entry, in the entry's
// own values.
inline constexpr std::uint8_t host_attr_read_only = 0x01;
inline constexpr std::uint8_t host_attr_hidden = 0x02;
inline constexpr std::uint8_t host_attr_system = 0x04;

// One entry of a host directory search.
struct HostFound {
    std::string host_name;   // the name under which the host opens the entry
    std::string short_name;  // its 8.3 name (the host's own, or an alias made for it)
    bool is_directory = false;
    std::uint32_t size = 0;      // low 32 bits of the size
    bool too_large = false;      // 4 GiB or more: larger than a directory entry's size holds
    std::uint16_t dos_date = 0;  // last write, local time, as a DOS date
    std::uint16_t dos_time = 0;  // ... and DOS time
    HostFileId id;               // known where the search itself tells the file's identity
    // What a FAT entry of the file carries from the host: read-only, and on
    // Windows hidden and system too (attr_* bits); read-only on POSIX when
    // the owner may not write the file.
    std::uint8_t dos_attributes = 0;
    bool is_link = false;  // reached through a symbolic link (or, on Windows, any reparse point)
    // Nothing to read as a file: a link to nothing, a device, a pipe or a
    // socket. Only HostFolderSearch returns such entries, for the caller to
    // name; host_search leaves them out.
    bool unusable = false;
};

// The entries of the directory part of `pattern` whose names match its last
// component (wildcards * and ?), in a repeatable order. "." and ".." never
// match. Directories are returned too; callers decide whether they count.
// An unreadable or missing directory gives an empty list.
// A caller that only opens what it finds passes `details` false: the entries
// then carry no 8.3 name, size or DOS time, which cost the most to make.
std::vector<HostFound> host_search(const std::string& pattern, bool details = true);

// host_search for many patterns in a run: each host folder is read once and
// its sorted names (and their 8.3 names, once asked for) are kept while the
// object lives, so that 200 names in one folder cost one read of it, not 200.
// Files' sizes and times are still asked of the host at each search.
class HostFolderSearch {
public:
    HostFolderSearch();
    ~HostFolderSearch();
    HostFolderSearch(const HostFolderSearch&) = delete;
    HostFolderSearch& operator=(const HostFolderSearch&) = delete;
    std::vector<HostFound> search(const std::string& pattern, bool details = true);
    // How often a folder was read from the host.
    unsigned long folder_reads() const { return folder_reads_; }

private:
    struct Folders;
    std::unique_ptr<Folders> folders_;
    unsigned long folder_reads_ = 0;
};

// Names kept in one block of text, a few bytes each beyond their own: the
// image files of a run over tens of thousands of them.
class HostNameList {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view name(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1] + 1;
        return std::string_view(text_).substr(start, ends_[i] - start);
    }
    void add(std::string_view name) {
        text_.append(name);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        text_.push_back('\0');
    }
    bool matched_directory = false;  // the search also matched a directory, which is not listed

private:
    std::string text_;                 // each name followed by a NUL
    std::vector<std::uint32_t> ends_;  // where each name ends in `text_`
};

// The files (no directories) that host_search finds for `pattern`, in its
// order, by name alone.
HostNameList host_search_files(const std::string& pattern);

// Whether `pattern` holds no wildcard and names a file (no directory) that
// host_search would return alone and under the name as typed, so that the
// caller may take the pattern itself without a search.
bool host_names_one_file(const std::string& pattern);

// What is at a path, whether or not it can be read; wildcards in it are
// characters of the name, never a pattern.
enum class HostPathKind { missing, file, directory };
HostPathKind host_path_kind(const std::string& path);

// One key from the user, without echo where the input is a console.
// Returns -1 at the end of the input.
int host_read_key();

// The console poll of the original interactive tool; the answer is never used.
void host_poll_keyboard();

// The two regional values that decide how dates and times are shown, in the
// form of the Windows profile keys: the first letter of sShortDate's value and
// iTime's value ("" when the host has no such setting).
struct HostRegional {
    std::string short_date;
    std::string time_format;
};
HostRegional host_regional_values();

// Whether a file or a symbolic link (to anything, or dangling) stands under
// the name: what host_remove_file takes away to make room for a new file.
bool host_replaceable_file(const std::string& path);

// A host file that extraction writes, created new by host_create_new_file.
struct HostFile {
    std::intptr_t handle = -1;  // the host's descriptor or handle
};

enum class HostCreate { created, exists, failed };

// Creates the file for writing, only when nothing stands under the name: an
// existing file is never opened, nor a link followed (exists).
HostCreate host_create_new_file(const std::string& path, HostFile* file);
// Removes a file or a symbolic link, never what the link points at; the
// file's other hard links keep its data. A directory, device, pipe or socket
// is left alone (false).
bool host_remove_file(const std::string& path);
bool host_write_file(HostFile file, const void* data, std::size_t bytes);
// Moves the position of the next write to `offset` bytes from the start.
bool host_seek_file(HostFile file, std::uint64_t offset);
// Sets the last-write (and, where the host has one, creation) time of the
// open file from a DOS date and time read as local time. An invalid date or
// time leaves the file's times alone. Returns false when the times were not
// set.
bool host_set_open_file_time(HostFile file, std::uint16_t dos_date, std::uint16_t dos_time);
bool host_close_file(HostFile file);

// Copies up to `bytes` from `from` at `offset` to the position of `to`
// inside the host's kernel, without passing the data through the program.
// Bytes copied, 0 when `from` ends at `offset`, -1 when the host cannot or
// will not copy between the two (the caller then copies through memory).
long long host_copy_range(std::FILE* from, std::uint64_t offset, HostFile to, std::size_t bytes);

// A host directory held open, that files and directories are made in by
// name: a link swapped in for it, or for a directory above it, while it is
// held, redirects nothing made in it.
struct HostDir {
    std::intptr_t handle = -1;  // the host's descriptor or handle
    std::string path;           // where it was reached, ending in a separator where not empty
};

// Opens an existing directory at a path the user gave ("" for the current
// directory); links in the path are followed, as the user named them.
bool host_open_directory(const std::string& path, HostDir* dir);
// Makes, where it is missing, the directory `name` in `parent` and opens it.
// A symbolic link under the name is never followed: it is removed and a
// directory made in its place. False, with nothing opened, when a file or
// anything else stands under the name or the host refused.
bool host_enter_directory(const HostDir& parent, const std::string& name, HostDir* dir);
void host_close_directory(HostDir* dir);
// host_create_new_file for the name in the directory.
HostCreate host_create_new_file_in(const HostDir& dir, const std::string& name, HostFile* file);
// host_remove_file for the name in the directory.
bool host_remove_file_in(const HostDir& dir, const std::string& name);
// What stands under the name in the directory; a symbolic link is a file
// here, whatever it points at. Where it is a file and `id` is given, also
// which file host_file_id would name (a link's target), from the same look.
HostPathKind host_path_kind_in(const HostDir& dir, const std::string& name, HostFileId* id = nullptr);
// host_replaceable_file for the name in the directory: no host path limit
// applies to the directory's depth.
bool host_replaceable_file_in(const HostDir& dir, const std::string& name);

// Creates one directory; the result tells whether it exists afterwards.
bool host_make_directory(const std::string& path);
// Creates a directory and every parent of it that is missing; the result
// tells whether it exists afterwards.
bool host_make_directories(const std::string& path);

// The DOS date and time, in local time, of a moment in seconds since 1970
// (UTC), clamped to the DOS calendar.
void host_dos_stamp(long long seconds, std::uint16_t* date, std::uint16_t* time);

// The absolute, normalised form of a path.
std::string host_full_path(const std::string& path);

HostFileId host_file_id(const std::string& path);
bool host_same_file(const HostFileId& a, const HostFileId& b);

// The length of an open file, after what its stream holds has been written
// out; -1 when that write fails or the host cannot tell.
long long host_file_length(std::FILE* file);

// Up to `bytes` of an open, unbuffered file from `offset` in one request that
// leaves the file's position alone, how many in `got` (0 when the read
// failed). False, reading nothing, where the host has no such request: the
// caller moves the stream and reads.
bool host_read_at(std::FILE* file, std::uint64_t offset, void* dest, std::size_t bytes, std::size_t* got);

enum class HostFill { done, failed, not_offered };

// Writes `bytes` bytes of the value `fill` at `offset` of an open, unbuffered
// file, in as few requests as the host takes (one for any floppy's size),
// leaving the file's position alone. not_offered, writing nothing, where the
// host has no such request: the caller moves the stream and writes.
HostFill host_fill_at(std::FILE* file, std::uint64_t offset, std::uint8_t fill, std::uint64_t bytes);

// Cuts an open file back to `length` bytes. What its stream still holds is
// written out or dropped first, so that nothing reaches the file after the
// cut, and the stream's error state is cleared. False when the host refused.
bool host_cut_file(std::FILE* file, std::uint64_t length);

// A lock on an open file that other runs of the program respect: any number
// of readers, or one writer. It is held until the file is closed.
enum class HostLock { shared, exclusive };
enum class HostLockTry { locked, busy, unavailable };
// Takes the lock when no other process holds one in its way. `unavailable`
// where the host or its file system has no such lock: the caller goes on
// without.
HostLockTry host_try_lock_file(std::FILE* file, HostLock kind);
// Waits until the lock can be taken; false when the host refused it.
bool host_wait_lock_file(std::FILE* file, HostLock kind);

// Prepares the standard streams (buffering) at start-up.
void host_setup_console();

// Whether a standard stream is a terminal (a console on Windows), where a
// line may be rewritten in place.
bool host_is_terminal(std::FILE* stream);

// Opens each standard stream that the program was started without on the
// null device, before anything else is opened, so that no image or host file
// takes its place and receives what the program prints. False when one could
// not be opened: the program must not run then.
bool host_open_missing_standard_streams();
