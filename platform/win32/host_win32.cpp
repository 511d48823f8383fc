// The Windows host: the Win32 directory search with the volume's own 8.3
// names, the console keyboard, the [Intl] profile keys, file times through
// file handles, full paths and file identity. Paths are UTF-8 in the program
// and go to the wide interfaces, so that no name depends on the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <conio.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/dos_time.h"
#include "platform/host.h"
#include "platform/short_name.h"
#include "platform/win32/wide.h"

namespace {

void dos_stamp(const FILETIME& utc, std::uint16_t* date, std::uint16_t* time) {
    FILETIME local{};
    SYSTEMTIME st{};
    // Not FileTimeToDosDateTime: not every one refuses a year past 2107
    // (Wine's wraps it round to the 1980s). A time the host cannot take
    // apart is taken for the earliest.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) st = SYSTEMTIME{};
    clamped_dos_stamp(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, date, time);
}

// Whether standard input is a console. _isatty would also say yes for NUL,
// which is a character device but has no keyboard behind it.
bool stdin_is_console() {
    static const int console = [] {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        return in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) ? 1 : 0;
    }();
    return console != 0;
}

struct FileIdentity {
    DWORD volume = 0, index_high = 0, index_low = 0;
};

bool file_identity(const std::string& path, FileIdentity* id) {
    // No access asked: only the file's information is read, and the image
    // may already be open for update in this process.
    const HANDLE h = CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index_high = info.nFileIndexHigh;
    id->index_low = info.nFileIndexLow;
    return true;
}

}  // namespace

void host_dos_stamp(long long seconds, std::uint16_t* date, std::uint16_t* time) {
    // 100-nanosecond steps since 1601.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME utc{};
    utc.dwLowDateTime = static_cast<DWORD>(ticks);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    dos_stamp(utc, date, time);
}

std::vector<HostFound> host_search(const std::string& pattern, bool details) {
    std::vector<HostFound> found;
    std::vector<std::string> primary;
    std::vector<std::string> alternate;
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(to_wide(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
        HostFound f;
        f.host_name = from_wide(fd.cFileName);
        f.is_directory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        f.is_link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) f.dos_attributes |= host_attr_read_only;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) f.dos_attributes |= host_attr_hidden;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) f.dos_attributes |= host_attr_system;
        f.size = fd.nFileSizeLow;
        f.too_large = fd.nFileSizeHigh != 0;
        if (details) dos_stamp(fd.ftLastWriteTime, &f.dos_date, &f.dos_time);
        primary.push_back(f.host_name);
        alternate.push_back(from_wide(fd.cAlternateFileName));
        found.push_back(std::move(f));
    } while (FindNextFileW(h, &fd));
    FindClose(h);

    // A name that is a valid short name in the image's code page is one
    // itself (the host keeps no alias for it when its code page is the
    // image's). Otherwise the volume's own short name where it keeps one. A
    // volume with short names turned off (common for NTFS volumes other than
    // the system one) keeps none: a long name then gets an alias made by
    // Windows' rules rather than being cut to fit.
    // Short names are upper-cased: a FAT short name holds no lower-case
    // letters, and DOS could not open an entry that did.
    std::vector<std::string> made;
    for (std::size_t i = 0; details && i < found.size(); ++i) {
        if (is_valid_short_name(primary[i])) {
            found[i].short_name = short_name_in_code_page(primary[i]);
        } else if (!alternate[i].empty()) {
            found[i].short_name = short_name_in_code_page(alternate[i]);
        } else {
            if (made.empty()) made = make_short_names(primary);
            found[i].short_name = made[i];
        }
    }
    return found;
}

HostNameList host_search_files(const std::string& pattern) {
    HostNameList files;
    for (const HostFound& f : host_search(pattern, false)) {
        if (f.is_directory) files.matched_directory = true;
        else files.add(f.host_name);
    }
    return files;
}

// Windows matches a pattern itself (against 8.3 names too) and keeps the
// short names in the volume: each search asks the host.
struct HostFolderSearch::Folders {};

HostFolderSearch::HostFolderSearch() : folders_(std::make_unique<Folders>()) {}
HostFolderSearch::~HostFolderSearch() = default;

std::vector<HostFound> HostFolderSearch::search(const std::string& pattern, bool details) {
    ++folder_reads_;
    return host_search(pattern, details);
}

HostPathKind host_path_kind(const std::string& path) {
    // Windows allows no wildcard in a name, and the search would take one
    // for a pattern and report whatever matches it.
    const std::size_t last = path.find_last_of("\\/:");
    if (path.find_first_of("*?", last == std::string::npos ? 0 : last + 1) != std::string::npos)
        return HostPathKind::missing;
    WIN32_FIND_DATAW fd;
    const std::wstring wide_path = to_wide(path);
    const HANDLE h = FindFirstFileW(wide_path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // The search finds nothing for a drive's root or a path ending in a
        // separator; the attributes still tell whether a directory is there.
        const DWORD attributes = GetFileAttributesW(wide_path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return HostPathKind::missing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? HostPathKind::directory : HostPathKind::file;
    }
    FindClose(h);
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HostPathKind::directory : HostPathKind::file;
}

int host_read_key() {
    std::fflush(stdout);
    if (stdin_is_console()) {
        const int c = _getch();
        // A function or arrow key comes as two codes; neither is an answer.
        if (c == 0 || c == 0xE0) {
            _getch();
            return 0;
        }
        // _getch hands Ctrl-C and Ctrl-Z over as keys: both end the input,
        // which answers N.
        if (c == 3 || c == 26) return -1;
        return c;
    }
    // A pipe or a file: one byte, untranslated (the C library's text mode
    // would take Ctrl-Z for the end).
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char c = 0;
    DWORD got = 0;
    if (!in || in == INVALID_HANDLE_VALUE || !ReadFile(in, &c, 1, &got, nullptr) || got != 1) return -1;
    return c;
}

void host_poll_keyboard() {
    if (stdin_is_console()) (void)_kbhit();
}

HostRegional host_regional_values() {
    char short_date[80] = {};
    char time_format[80] = {};
    GetProfileStringA("Intl", "sShortDate", "", short_date, 79);
    GetProfileStringA("Intl", "iTime", "", time_format, 79);
    HostRegional r;
    r.short_date = short_date;
    r.time_format = time_format;
    return r;
}

bool host_make_directory(const std::string& path) {
    _wmkdir(to_wide(path).c_str());
    return host_path_kind(path) == HostPathKind::directory;
}

bool host_make_directories(const std::string& path) {
    if (host_path_kind(path) == HostPathKind::directory) return true;
    // From the top down; a level that exists already is simply used. A part
    // that ends in a separator or a drive's colon ("\\", "D:") is a root, not
    // a directory to make.
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !separator(path[i])) continue;
        const char before = path[i - 1];
        if (separator(before) || before == ':') continue;
        _wmkdir(to_wide(path.substr(0, i)).c_str());
    }
    return host_path_kind(path) == HostPathKind::directory;
}

namespace {

// A DOS date and time, read as local time, as a file time. False for a date
// or time that names no moment.
bool file_time_of(std::uint16_t dos_date, std::uint16_t dos_time, FILETIME* converted) {
    if (!is_valid_dos_date_time(split_dos_date_time(dos_date, dos_time))) return false;
    FILETIME local{};
    return DosDateTimeToFileTime(dos_date, dos_time, &local) && LocalFileTimeToFileTime(&local, converted);
}

// The handle kept as an integer in a HostFile.
HANDLE handle_of(HostFile f) { return reinterpret_cast<HANDLE>(f.handle); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

bool host_set_open_file_time(HostFile file, std::uint16_t dos_date, std::uint16_t dos_time) {
    FILETIME converted{};
    // Creation and last write; the access time stays as it is (no pointer).
    return file_time_of(dos_date, dos_time, &converted) &&
           SetFileTime(handle_of(file), &converted, nullptr, &converted) != 0;
}

bool host_replaceable_file(const std::string& path) {
    // The attributes of a link itself, not of what it points at.
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HostCreate host_create_new_file(const std::string& path, HostFile* file) {
    // The sharing of the C library's fopen: others may read and write.
    const HANDLE h = CreateFileW(to_wide_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? HostCreate::exists : HostCreate::failed;
    }
    file->handle = reinterpret_cast<std::intptr_t>(h);
    return HostCreate::created;
}

bool host_remove_file(const std::string& path) {
    const std::wstring wide_path = to_wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // A read-only file is replaced as on POSIX, where a file's own
    // permissions do not guard its name.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) SetFileAttributesW(wide_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(wide_path.c_str())) return true;
    if (read_only) SetFileAttributesW(wide_path.c_str(), attributes);
    return false;
}

// Windows has no call that creates a file relative to a directory handle
// that Wine and every Windows version take alike; instead each directory is
// opened as itself (a reparse point is not followed), checked to be no link,
// and held open without delete sharing, so that it cannot be renamed, removed
// or replaced by a link while the run makes things in it by path.
bool host_open_directory(const std::string& path, HostDir* dir) {
    // Opened by its name without a trailing separator, unless it is a root.
    std::string name = path.empty() ? "." : path;
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':' &&
           name[name.size() - 2] != '\\' && name[name.size() - 2] != '/')
        name.pop_back();
    // "D:" alone is the current directory of that drive, not its root.
    if (name.back() == ':') name += '.';
    const HANDLE h =
        CreateFileW(to_wide(name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return false;
    }
    dir->handle = reinterpret_cast<std::intptr_t>(h);
    dir->path = path;
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') dir->path += '\\';
    return true;
}

bool host_enter_directory(const HostDir& parent, const std::string& name, HostDir* dir) {
    const std::wstring full = to_wide_path(parent.path + name);
    // A link that is put back as soon as it is removed is given up on after
    // a few rounds; nothing is ever written through it.
    for (int round = 0; round < 4; ++round) {
        CreateDirectoryW(full.c_str(), nullptr);
        const HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        const DWORD attributes = info.dwFileAttributes;
        if (known && (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            dir->handle = reinterpret_cast<std::intptr_t>(h);
            dir->path = parent.path + name + '\\';
            return true;
        }
        CloseHandle(h);
        if (!known || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        // The link itself goes, never what it points at.
        const BOOL removed =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
        if (!removed) return false;
    }
    return false;
}

void host_close_directory(HostDir* dir) {
    if (dir->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(dir->handle));  // NOLINT(performance-no-int-to-ptr)
    dir->handle = -1;
}

HostCreate host_create_new_file_in(const HostDir& dir, const std::string& name, HostFile* file) {
    return host_create_new_file(dir.path + name, file);
}

bool host_remove_file_in(const HostDir& dir, const std::string& name) { return host_remove_file(dir.path + name); }

bool host_replaceable_file_in(const HostDir& dir, const std::string& name) {
    // host_replaceable_file in the long-path form, which takes any depth.
    const DWORD attributes = GetFileAttributesW(to_wide_path(dir.path + name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HostPathKind host_path_kind_in(const HostDir& dir, const std::string& name, HostFileId* id) {
    const DWORD attributes = GetFileAttributesW(to_wide_path(dir.path + name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return HostPathKind::missing;
    // A link or junction is taken away like a file where a directory is to stand.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return HostPathKind::directory;
    if (id) *id = host_file_id(dir.path + name);
    return HostPathKind::file;
}

bool host_write_file(HostFile file, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const DWORD piece = bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), p, piece, &written, nullptr) || written == 0) return false;
        p += written;
        bytes -= written;
    }
    return true;
}

bool host_seek_file(HostFile file, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN) != 0;
}

bool host_close_file(HostFile file) { return CloseHandle(handle_of(file)) != 0; }

long long host_copy_range(std::FILE*, std::uint64_t, HostFile, std::size_t) {
    return -1;  // no copy between two handles inside the system: the caller copies
}

bool host_read_at(std::FILE*, std::uint64_t, void*, std::size_t, std::size_t* got) {
    *got = 0;
    return false;  // a read at an offset moves the handle's position under the stream's feet
}

HostFill host_fill_at(std::FILE*, std::uint64_t, std::uint8_t, std::uint64_t) {
    return HostFill::not_offered;  // as host_read_at: the stream keeps the position
}

bool host_names_one_file(const std::string&) {
    // The search itself is a single look-up for a name without wildcards,
    // and the only one that gives the name in its case on disk.
    return false;
}

std::string host_full_path(const std::string& path) {
    // Room for the longest path Windows has, so that none is cut short.
    std::vector<wchar_t> buffer(32768);
    if (_wfullpath(buffer.data(), to_wide(path).c_str(), buffer.size())) return from_wide(buffer.data());
    return path;
}

HostFileId host_file_id(const std::string& path) {
    HostFileId id;
    FileIdentity fi;
    if (file_identity(path, &fi)) {
        id.known = true;
        id.volume = fi.volume;
        id.file = (static_cast<std::uint64_t>(fi.index_high) << 32) | fi.index_low;
    }
    id.full_path = host_full_path(path);
    return id;
}

bool host_same_file(const HostFileId& a, const HostFileId& b) {
    // By identity, not by spelling: the same file reached through its 8.3
    // alias, another case, a mapped drive or a hard link is still caught.
    if (a.known && b.known) return a.volume == b.volume && a.file == b.file;
    return _wcsicmp(to_wide(a.full_path).c_str(), to_wide(b.full_path).c_str()) == 0;
}

long long host_file_length(std::FILE* file) {
    if (std::fflush(file) != 0) return -1;
    return _filelengthi64(_fileno(file));
}

bool host_cut_file(std::FILE* file, std::uint64_t length) {
    // A stream whose write failed has dropped what it held; one that still
    // holds something writes it now, and the cut takes it away again.
    std::fflush(file);
    std::clearerr(file);
    return _chsize_s(_fileno(file), static_cast<long long>(length)) == 0;
}

namespace {

// Windows locks byte ranges, and a locked range cannot be read or written by
// other handles: the lock is taken on one byte far past any image's end,
// which no one reads or writes, so that it only tells runs of the program
// apart.
bool lock_far_byte(std::FILE* file, HostLock kind, DWORD extra_flags, DWORD* error) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    const DWORD flags = (kind == HostLock::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | extra_flags;
    if (LockFileEx(h, flags, 0, 1, 0, &at)) return true;
    *error = GetLastError();
    return false;
}

}  // namespace

HostLockTry host_try_lock_file(std::FILE* file, HostLock kind) {
    DWORD error = 0;
    if (lock_far_byte(file, kind, LOCKFILE_FAIL_IMMEDIATELY, &error)) return HostLockTry::locked;
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? HostLockTry::busy : HostLockTry::unavailable;
}

bool host_wait_lock_file(std::FILE* file, HostLock kind) {
    DWORD error = 0;
    return lock_far_byte(file, kind, 0, &error);
}

bool host_is_terminal(std::FILE* stream) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles come as integers
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void host_setup_console() {
    // The C library buffers a pipe or a file fully already; the program
    // flushes before each question and at exit. Standard output stays in
    // text mode, so lines end as Windows tools expect.
}

namespace {

// A standard handle that is missing is opened on NUL, and so is the C
// run-time's descriptor of that stream.
bool open_missing_standard(DWORD which, int fd, int flags) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && _get_osfhandle(fd) != -1) return true;
    const DWORD access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
    const HANDLE nul =
        CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE || !SetStdHandle(which, nul)) return false;
    const int opened = _wopen(L"NUL", flags);
    if (opened < 0) return false;
    if (opened == fd) return true;
    const bool moved = _dup2(opened, fd) == 0;
    _close(opened);
    return moved;
}

}  // namespace

bool host_open_missing_standard_streams() {
    return open_missing_standard(STD_INPUT_HANDLE, 0, _O_RDONLY) &&
           open_missing_standard(STD_OUTPUT_HANDLE, 1, _O_WRONLY | _O_TEXT) &&
           open_missing_standard(STD_ERROR_HANDLE, 2, _O_WRONLY | _O_TEXT);
}
