// The POSIX host: directory search with 8.3 aliases, key reads, the locale's
// date order and clock, full paths, file lengths and locks. The files and
// directories that extraction makes are in host_files_posix.cpp.
#include "platform/host.h"

#include "platform/dos_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "platform/ascii.h"
#include "platform/short_name.h"
#include "platform/wildcard.h"

namespace {

unsigned char fold(unsigned char c) { return static_cast<unsigned char>(ascii_upper(static_cast<char>(c))); }

// Letters compared without regard to case, the Windows habits kept.
bool name_matches(const std::string& pattern, const std::string& name) {
    return windows_name_matches(pattern, name, [](char c) { return fold(static_cast<unsigned char>(c)); });
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool name_order(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

void dos_stamp(std::time_t t, std::uint16_t* date, std::uint16_t* time) {
    std::tm tm{};
    // A time the host cannot take apart is taken for the earliest.
    if (!localtime_r(&t, &tm)) tm = std::tm{};
    clamped_dos_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, date, time);
}

}  // namespace

void host_dos_stamp(long long seconds, std::uint16_t* date, std::uint16_t* time) {
    dos_stamp(static_cast<std::time_t>(seconds), date, time);
}

// One host folder as a run reads it: its names in search order and, once a
// search asks for them, their 8.3 names.
struct HostFolderSearch::Folders {
    struct Folder {
        std::vector<std::string> names;
        std::vector<std::string> short_names;
        bool short_names_made = false;
    };
    std::map<std::string, Folder> by_path;
};

HostFolderSearch::HostFolderSearch() : folders_(std::make_unique<Folders>()) {}
HostFolderSearch::~HostFolderSearch() = default;

namespace {

// The order of name_order without its last tie-break: names that differ only
// in case are equal, and stand together in a folder's sorted names.
bool folded_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The positions of the names that a pattern without wildcards may match:
// those equal to it without regard to case, and for "X." those equal to X.
std::vector<std::size_t> literal_candidates(const std::vector<std::string>& names, const std::string& last) {
    std::vector<std::size_t> at;
    const auto add = [&](const std::string& key) {
        const auto range = std::equal_range(names.begin(), names.end(), key, folded_less);
        for (auto i = range.first; i != range.second; ++i) at.push_back(static_cast<std::size_t>(i - names.begin()));
    };
    add(last);
    if (last.size() > 1 && last.back() == '.') add(last.substr(0, last.size() - 1));
    std::sort(at.begin(), at.end());
    return at;
}

}  // namespace

std::vector<HostFound> HostFolderSearch::search(const std::string& pattern, bool details) {
    const std::size_t slash = pattern.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<HostFound> found;
    if (last.empty()) return found;

    auto known = folders_->by_path.find(dir_part);
    if (known == folders_->by_path.end()) {
        Folders::Folder folder;
        ++folder_reads_;
        // An unreadable or missing folder is kept as one without names.
        if (DIR* dir = opendir(dir_part.empty() ? "." : dir_part.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                folder.names.emplace_back(e->d_name);
            }
            closedir(dir);
        }
        std::sort(folder.names.begin(), folder.names.end(), name_order);
        known = folders_->by_path.emplace(dir_part, std::move(folder)).first;
    }
    Folders::Folder& folder = known->second;
    const std::vector<std::string>& names = folder.names;

    std::vector<std::size_t> candidates;
    bool exact = false;
    if (has_wildcard(last)) {
        candidates.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) candidates[i] = i;
    } else {
        candidates = literal_candidates(names, last);
        // A name typed without wildcards that exists as typed means that file
        // alone, even where others differ from it only in case.
        exact = std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) { return names[i] == last; });
    }

    // An alias depends on every name of the directory; making them all is
    // the dearest step of the search, made once for the folder.
    if (details && !folder.short_names_made) {
        folder.short_names = make_short_names(names);
        folder.short_names_made = true;
    }
    for (const std::size_t i : candidates) {
        if (exact ? names[i] != last : !name_matches(last, names[i])) continue;
        struct stat st {};
        HostFound f;
        f.host_name = names[i];
        if (stat((dir_part + names[i]).c_str(), &st) != 0) {
            // A link to nothing: named to the caller that walks a tree.
            struct stat link {};
            if (lstat((dir_part + names[i]).c_str(), &link) != 0) continue;
            f.is_link = true;
            f.unusable = true;
            found.push_back(std::move(f));
            continue;
        }
        f.is_directory = S_ISDIR(st.st_mode);
        // Opening a pipe would wait for a writer; a device is no file to copy.
        f.unusable = !f.is_directory && !S_ISREG(st.st_mode);
        if (f.is_directory) {
            struct stat link {};
            f.is_link = lstat((dir_part + names[i]).c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        }
        if ((st.st_mode & S_IWUSR) == 0) f.dos_attributes = host_attr_read_only;
        if (details) {
            f.short_name = folder.short_names[i];
            f.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
            f.too_large = static_cast<std::uint64_t>(st.st_size) >> 32 != 0;
            dos_stamp(st.st_mtime, &f.dos_date, &f.dos_time);
        }
        f.id.known = true;
        f.id.volume = static_cast<std::uint64_t>(st.st_dev);
        f.id.file = static_cast<std::uint64_t>(st.st_ino);
        found.push_back(std::move(f));
    }
    return found;
}

std::vector<HostFound> host_search(const std::string& pattern, bool details) {
    HostFolderSearch search;
    std::vector<HostFound> found = search.search(pattern, details);
    found.erase(std::remove_if(found.begin(), found.end(), [](const HostFound& f) { return f.unusable; }), found.end());
    return found;
}

HostNameList host_search_files(const std::string& pattern) {
    const std::size_t slash = pattern.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    HostNameList files;
    if (last.empty()) return files;
    DIR* dir = opendir(dir_part.empty() ? "." : dir_part.c_str());
    if (!dir) return files;
    // The names in one block, then sorted by their positions in it: a folder
    // of 20,000 images takes some 25 bytes a name, not a string each.
    HostNameList all;
    // Whether the folder says a name is a regular file, which needs no stat
    // to tell it from a directory or a dangling link.
    std::vector<bool> regular;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        all.add(e->d_name);
        regular.push_back(e->d_type == DT_REG);
    }
    closedir(dir);
    std::vector<std::uint32_t> order(all.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return name_order(all.name(a), all.name(b)); });

    bool exact = false;
    if (!has_wildcard(last))
        for (std::size_t i = 0; i < all.size() && !exact; ++i) exact = all.name(i) == last;
    std::string path = dir_part;
    for (const std::uint32_t i : order) {
        const std::string_view name = all.name(i);
        if (exact ? name != last : !name_matches(last, std::string(name))) continue;
        if (regular[i]) {
            files.add(name);
            continue;
        }
        path.resize(dir_part.size());
        path.append(name);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;  // dangling link
        if (S_ISDIR(st.st_mode)) {
            files.matched_directory = true;
            continue;
        }
        files.add(name);
    }
    return files;
}

bool host_names_one_file(const std::string& pattern) {
    const std::size_t slash = pattern.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string last = pattern.substr(name_at);
    if (last.empty() || has_wildcard(last)) return false;
    struct stat st {};
    if (stat(pattern.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // The search would find the name as typed alone, unless the directory
    // folds case, where it returns the name as stored: the same file under
    // the name with every letter's case turned tells such a directory. Bytes
    // above 0x7F may fold in ways the search does not: they go to the search.
    std::string turned = last;
    bool letters = false;
    for (char& c : turned) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) return false;
        const char other_case = ascii_upper(c) != c ? ascii_upper(c) : ascii_lower(c);
        if (other_case == c) continue;
        c = other_case;
        letters = true;
    }
    if (!letters) return true;
    struct stat other {};
    const bool folds = stat((pattern.substr(0, name_at) + turned).c_str(), &other) == 0 && other.st_dev == st.st_dev &&
                       other.st_ino == st.st_ino;
    return !folds;
}

namespace {

termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

void restore_terminal() {
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

// A signal while the terminal is raw must not leave the user's shell without
// echo: restore, then die of the signal as usual.
void restore_and_reraise(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int host_read_key() {
    std::fflush(stdout);
    unsigned char c = 0;
    if (!isatty(STDIN_FILENO)) {
        ssize_t n;
        do n = read(STDIN_FILENO, &c, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 ? c : -1;
    }
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        raw = saved_terminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        signal(SIGINT, restore_and_reraise);
        signal(SIGTERM, restore_and_reraise);
        signal(SIGHUP, restore_and_reraise);
        signal(SIGQUIT, restore_and_reraise);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_changed = 1;
    }
    ssize_t n;
    do n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    restore_terminal();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (n != 1 || c == 4) return -1;  // Ctrl-D on a raw terminal ends the input
    return c;
}

void host_poll_keyboard() {}

namespace {

// Whether setlocale(LC_TIME, "") would choose the C locale: it takes LC_ALL,
// else LC_TIME, else LANG, the first that is set and not empty.
bool time_locale_is_c() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0;
    }
    return true;
}

}  // namespace

HostRegional host_regional_values() {
    // While TZ is unset the C library reads /etc/localtime anew at every
    // mktime, one request per extracted file; named, the same file is read
    // once. The zone is the same either way.
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
    HostRegional r;
    // The C locale's formats ("%m/%d/%y", "%H:%M:%S") are known without
    // loading the locale: month first, 24-hour clock.
    if (time_locale_is_c()) {
        r.short_date = "M";
        r.time_format = "1";
        return r;
    }
    if (!std::setlocale(LC_TIME, "")) return r;
    // The first of day, month and year in the locale's date format decides.
    const char* d_fmt = nl_langinfo(D_FMT);
    for (const char* p = d_fmt; p && *p; ++p) {
        if (*p != '%' || !p[1]) continue;
        ++p;
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
        const char c = *p;
        if (c == 'd' || c == 'e') {
            r.short_date = "d";
            break;
        }
        if (c == 'm' || c == 'b' || c == 'B' || c == 'h' || c == 'D') {
            r.short_date = "M";
            break;
        }
        if (c == 'y' || c == 'Y' || c == 'C' || c == 'F' || c == 'G' || c == 'g') {
            r.short_date = "y";
            break;
        }
        if (!c) break;
    }
    const char* t_fmt = nl_langinfo(T_FMT);
    r.time_format = "1";
    for (const char* p = t_fmt; p && *p; ++p) {
        if (*p == '%' && (p[1] == 'I' || p[1] == 'l' || p[1] == 'r')) {
            r.time_format = "0";
            break;
        }
        if (*p == '%' && p[1]) ++p;
    }
    return r;
}

std::string host_full_path(const std::string& path) {
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string s(real);
        std::free(real);
        return s;
    }
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        std::string cwd;
        if (char* c = getcwd(nullptr, 0)) {
            cwd = c;
            std::free(c);
        }
        joined = cwd + "/" + path;
    }
    // Lexical normalisation for a path that does not exist (yet).
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= joined.size()) {
        std::size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        const std::string part = joined.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// By device and inode, so that links and other spellings of a file count as
// the file itself.
bool host_same_file(const HostFileId& a, const HostFileId& b) {
    if (a.known && b.known) return a.volume == b.volume && a.file == b.file;
    return !a.known && !b.known && a.full_path == b.full_path;
}

bool host_read_at(std::FILE* file, std::uint64_t offset, void* dest, std::size_t bytes, std::size_t* got) {
    const ssize_t n = pread(fileno(file), dest, bytes, static_cast<off_t>(offset));
    *got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return true;
}

HostFill host_fill_at(std::FILE* file, std::uint64_t offset, std::uint8_t fill, std::uint64_t bytes) {
    // One page of the value, named again by every entry of a gathered write:
    // the kernel copies it as often as asked, and no more memory is touched.
    constexpr std::size_t page = 4096;
    std::uint8_t block[page];
    std::memset(block, fill, sizeof block);
    std::vector<iovec> pieces(static_cast<std::size_t>(
        std::min<std::uint64_t>((bytes + page - 1) / page, static_cast<std::uint64_t>(IOV_MAX))));
    for (iovec& piece : pieces) piece = {block, page};
    const int fd = fileno(file);
    while (bytes > 0) {
        // Every byte is the same, so a short write goes on from any entry.
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>((bytes + page - 1) / page, pieces.size()));
        const std::uint64_t asked = std::min<std::uint64_t>(bytes, std::uint64_t{count} * page);
        pieces[count - 1].iov_len = static_cast<std::size_t>(asked - std::uint64_t{count - 1} * page);
        const ssize_t n = pwritev(fd, pieces.data(), static_cast<int>(count), static_cast<off_t>(offset));
        pieces[count - 1].iov_len = page;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return HostFill::failed;
        bytes -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return HostFill::done;
}

long long host_file_length(std::FILE* file) {
    if (std::fflush(file) != 0) return -1;
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool host_cut_file(std::FILE* file, std::uint64_t length) {
    // A stream whose write failed has dropped what it held; one that still
    // holds something writes it now, and the cut takes it away again.
    std::fflush(file);
    std::clearerr(file);
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

namespace {

// flock, not fcntl: its lock belongs to the open file, so no other
// descriptor of the same file that the process opens and closes lets it go.
int lock_operation(HostLock kind) { return kind == HostLock::exclusive ? LOCK_EX : LOCK_SH; }

}  // namespace

HostLockTry host_try_lock_file(std::FILE* file, HostLock kind) {
    int r;
    do r = flock(fileno(file), lock_operation(kind) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return HostLockTry::locked;
    return errno == EWOULDBLOCK ? HostLockTry::busy : HostLockTry::unavailable;
}

bool host_wait_lock_file(std::FILE* file, HostLock kind) {
    int r;
    do r = flock(fileno(file), lock_operation(kind));
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool host_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void host_setup_console() {
    // stdio buffers a terminal by line and anything else fully, in blocks of
    // 4 KB; a listing of many images into a pipe or a file goes out in larger
    // ones. The program flushes before each question and at exit.
    static char buffer[64 * 1024];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool host_open_missing_standard_streams() {
    // The lowest free descriptor is taken, so each one opened gets the number
    // of the stream that is missing, in turn.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}
