// The POSIX host's files and directories that extraction makes and reads
// back: created and entered through directory handles, written, dated, and
// told apart by identity. Kept apart from the rest of the host so that the
// fuzz targets can link a checking stand-in for these functions alone.
#include "platform/host.h"

#include "platform/dos_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

HostPathKind host_path_kind(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return HostPathKind::missing;
    return S_ISDIR(st.st_mode) ? HostPathKind::directory : HostPathKind::file;
}


bool host_make_directory(const std::string& path) {
    mkdir(path.c_str(), 0777);
    return host_path_kind(path) == HostPathKind::directory;
}

bool host_make_directories(const std::string& path) {
    if (host_path_kind(path) == HostPathKind::directory) return true;
    // From the top down; a level that exists already is simply used.
    for (std::size_t i = 1; i <= path.size(); ++i)
        if ((i == path.size() || path[i] == '/') && path[i - 1] != '/') mkdir(path.substr(0, i).c_str(), 0777);
    return host_path_kind(path) == HostPathKind::directory;
}

namespace {

// The modification time of a DOS date and time read as local time; the access
// time is kept. False for a date or time that names no moment.
bool file_times_of(std::uint16_t dos_date, std::uint16_t dos_time, timespec times[2]) {
    const DosDateTime d = split_dos_date_time(dos_date, dos_time);
    if (!is_valid_dos_date_time(d)) return false;

    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    tm.tm_isdst = -1;  // the daylight-saving rule of that date, not today's
    const std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time is kept
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return true;
}

int descriptor(HostFile f) { return static_cast<int>(f.handle); }

}  // namespace

bool host_set_open_file_time(HostFile file, std::uint16_t dos_date, std::uint16_t dos_time) {
    timespec times[2];
    return file_times_of(dos_date, dos_time, times) && futimens(descriptor(file), times) == 0;
}

bool host_replaceable_file(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

HostCreate host_create_new_file(const std::string& path, HostFile* file) {
    // O_EXCL also refuses a symbolic link under the name, dangling or not.
    int fd;
    do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? HostCreate::exists : HostCreate::failed;
    file->handle = fd;
    return HostCreate::created;
}

bool host_remove_file(const std::string& path) {
    // unlink takes the name away, never a link's target; a device node or a
    // pipe is not this program's to take away.
    return host_replaceable_file(path) && unlink(path.c_str()) == 0;
}

namespace {

int dir_descriptor(const HostDir& d) { return static_cast<int>(d.handle); }

int open_retrying(int at, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do fd = openat(at, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool host_open_directory(const std::string& path, HostDir* dir) {
    const int fd = open_retrying(AT_FDCWD, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    dir->handle = fd;
    dir->path = path;
    if (!path.empty() && path.back() != '/') dir->path += '/';
    return true;
}

bool host_enter_directory(const HostDir& parent, const std::string& name, HostDir* dir) {
    const int at = dir_descriptor(parent);
    // A link that is put back as soon as it is removed is given up on after
    // a few rounds; nothing is ever written through it.
    for (int round = 0; round < 4; ++round) {
        mkdirat(at, name.c_str(), 0777);
        const int fd = open_retrying(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            dir->handle = fd;
            dir->path = parent.path + name + '/';
            return true;
        }
        struct stat st {};
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile: made again
        if (!S_ISLNK(st.st_mode) || unlinkat(at, name.c_str(), 0) != 0) return false;
    }
    return false;
}

void host_close_directory(HostDir* dir) {
    if (dir->handle >= 0) close(dir_descriptor(*dir));
    dir->handle = -1;
}

HostCreate host_create_new_file_in(const HostDir& dir, const std::string& name, HostFile* file) {
    // O_EXCL refuses a symbolic link under the name, dangling or not, and
    // O_NOFOLLOW says so where O_EXCL might not.
    const int fd = open_retrying(dir_descriptor(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return errno == EEXIST || errno == ELOOP ? HostCreate::exists : HostCreate::failed;
    file->handle = fd;
    return HostCreate::created;
}

bool host_remove_file_in(const HostDir& dir, const std::string& name) {
    struct stat st {};
    const int at = dir_descriptor(dir);
    return fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
           unlinkat(at, name.c_str(), 0) == 0;
}

bool host_replaceable_file_in(const HostDir& dir, const std::string& name) {
    struct stat st {};
    return fstatat(dir_descriptor(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

namespace {

HostFileId file_id_of(const struct stat& st) {
    HostFileId id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

}  // namespace

HostPathKind host_path_kind_in(const HostDir& dir, const std::string& name, HostFileId* id) {
    struct stat st {};
    const int at = dir_descriptor(dir);
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostPathKind::missing;
    if (S_ISDIR(st.st_mode)) return HostPathKind::directory;
    if (id) {
        // Anything but a link is the file it names; a link is looked
        // through, as host_file_id does.
        if (!S_ISLNK(st.st_mode) || fstatat(at, name.c_str(), &st, 0) == 0) {
            *id = file_id_of(st);
        } else {
            *id = HostFileId{};
            id->full_path = host_full_path(dir.path + name);
        }
    }
    return HostPathKind::file;
}

bool host_write_file(HostFile file, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(descriptor(file), p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool host_seek_file(HostFile file, std::uint64_t offset) {
    return lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool host_close_file(HostFile file) { return close(descriptor(file)) == 0; }

long long host_copy_range(std::FILE* from, std::uint64_t offset, HostFile to, std::size_t bytes) {
#if defined(__linux__)
    // A kernel without the call says so once for the whole run.
    static bool missing = false;
    if (missing) return -1;
    loff_t in = static_cast<loff_t>(offset);
    for (;;) {
        const ssize_t n = copy_file_range(fileno(from), &in, descriptor(to), nullptr, bytes, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Another file system, a kernel that cannot copy between these two,
        // an offset the file system will not take: the caller copies itself,
        // and meets a real fault (a full disk, a failing read) there again.
        if (errno == ENOSYS) missing = true;
        return -1;
    }
#else
    (void)from, (void)offset, (void)to, (void)bytes;
    return -1;
#endif
}

HostFileId host_file_id(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return file_id_of(st);
    HostFileId id;
    id.full_path = host_full_path(path);
    return id;
}
