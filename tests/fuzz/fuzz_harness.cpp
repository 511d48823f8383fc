/*
 * Runs the command-line program inside the fuzzing process and checks what each run leaves behind.
 * libFuzzer calls the initializer once; it extends the arguments, redirects the standard streams,
 * fixes the environment, creates the scratch directory and then hands over to the target's own
 * init. Targets fill the scratch directory, run the program through one of three wrappers and
 * check the result. The wrappers swap the process-wide descriptors 1 and 2 for files and put them
 * back, so runs must follow one another and not overlap.
 */
#include "fuzz_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/run.h"

namespace {

std::string make_scratch_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string base;
    // A variable that is set but empty counts as unset, otherwise the directory would be made
    // directly under the root.
    if (const char* env = std::getenv("KELVANE_FUZZ_SCRATCH"); env && *env) base = env;
    else if (fs::is_directory("/dev/shm", ec)) base = "/dev/shm";
    else base = fs::temp_directory_path().string();
    // mkdtemp writes the chosen name over the six X's in this very string, so after the call
    // `pattern` holds the real path.
    std::string pattern = base + "/kelvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror(("kelvane fuzz harness: cannot make a directory under " + base).c_str());
        std::abort();
    }
    return pattern;
}

void remove_scratch() {
    // The overload with an error code does not throw on a file system error: this runs during
    // exit, where an escaping exception would end the process through std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

// The arguments libFuzzer parses, with -close_fd_mask=2 added unless one is
// given: libFuzzer and the sanitizers then report on a copy of the error
// stream while the program's own error stream goes to /dev/null. A
// -artifact_prefix naming the starting directory is added the same way.
std::vector<char*> fuzzer_arguments;

}  // namespace

const std::string& scratch_dir() {
    static const std::string dir = make_scratch_dir();
    return dir;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

namespace {

// What a tree below a directory handle holds, walked through handles, so
// that trees deeper than the host's longest path are seen and removed whole.
struct TreeTotals {
    std::uint64_t bytes = 0;
    // Counts each name found at any depth; the directory the walk starts from is not included.
    std::uint64_t entries = 0;
};

// The whole listing is taken before the caller acts on it, because removing entries while readdir
// is still going leaves it unspecified what later calls return.
std::vector<std::string> names_in(DIR* d) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    return names;
}

// Sums the tree below `fd` (taken and closed), removing it as it goes when
// `remove` is set.
void walk_tree(int fd, bool remove, TreeTotals& totals) {
    // On success the stream owns `fd` and closedir releases it; on failure it still belongs to
    // this function, hence the explicit close.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    for (const std::string& name : names_in(d)) {
        struct stat st {};
        // A symbolic link is examined and removed as itself, so the walk never leaves the tree
        // through one.
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++totals.entries;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) walk_tree(sub, remove, totals);
            // Works only on an empty directory, so it has to follow the recursive call that
            // removes the contents.
            if (remove) unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            totals.bytes += static_cast<std::uint64_t>(st.st_size);
            if (remove) unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

// The fuzzer's own error stream, kept before the program's is silenced.
int fuzzer_errors = -1;

}  // namespace

void fuzz_check_failed(const std::string& what) {
    const std::string line = "kelvane fuzz check failed: " + what + "\n";
    // Before the initializer has run the descriptor is -1 and the message is skipped, but the
    // abort still happens.
    if (fuzzer_errors >= 0 && write(fuzzer_errors, line.data(), line.size()) < 0) std::abort();
    std::abort();
}

void clear_scratch() {
    TreeTotals ignored;
    const int fd = open(scratch_dir().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) walk_tree(fd, true, ignored);
}

// Looks at the top level only: what lies inside a kept directory is not examined, and a kept name
// that is absent is no failure.
void check_nothing_outside(const std::vector<std::string>& kept) {
    DIR* d = opendir(scratch_dir().c_str());
    if (!d) return;
    const std::vector<std::string> names = names_in(d);
    closedir(d);
    for (const std::string& name : names)
        if (std::find(kept.begin(), kept.end(), name) == kept.end())
            fuzz_check_failed("made outside the output directory: " + name);
}

void check_extraction_errors(const std::string& errors) {
    if (errors.find("can't create") != std::string::npos) fuzz_check_failed("a name the program made: " + errors);
}

void write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch_path(name).c_str(), "wb");
    if (!f) {
        std::perror("kelvane fuzz harness: cannot write into the scratch directory");
        std::abort();
    }
    // An empty vector may hand over a null pointer, so nothing is passed to fwrite for size zero;
    // the file is still created, or truncated if it exists.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void write_scratch_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_scratch_file(name, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> read_scratch_file(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(scratch_path(name).c_str(), "rb")) {
        std::uint8_t buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

int run_kelvane(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"kelvane"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which therefore must not grow after this loop
    // and must outlive the call.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return kelvane_main(static_cast<int>(words.size()), argv.data());
}

std::string run_kelvane_keeping_errors(const std::vector<std::string>& args, const std::string& input) {
    // Text still buffered from earlier would otherwise be flushed into the file and be taken for
    // output of this run.
    std::fflush(stderr);
    const int saved_errors = dup(2);
    const int errors = open(scratch_path("errors.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (saved_errors < 0 || errors < 0) std::abort();
    dup2(errors, 2);
    if (!input.empty()) {
        write_scratch_file("input.txt", reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        if (!std::freopen(scratch_path("input.txt").c_str(), "rb", stdin)) std::abort();
    }
    run_kelvane(args);
    std::fflush(stderr);
    dup2(saved_errors, 2);
    close(saved_errors);
    // Without this, answers the run left unread would be met by the next run that is given no
    // input.
    if (!input.empty() && !std::freopen("/dev/null", "rb", stdin)) std::abort();
    std::string text;
    char buffer[4096];
    // Descriptor 2 was a duplicate of `errors` and shared its file offset, which now stands after
    // the last byte written.
    lseek(errors, 0, SEEK_SET);
    for (ssize_t n; (n = read(errors, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(errors);
    return text;
}

namespace {

// Returns the whole file from its start and closes `fd`, which the caller must not use again.
std::string read_back(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

}  // namespace

CapturedRun run_kelvane_captured(const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_output = dup(1), saved_errors = dup(2);
    const int output = open(scratch_path("output.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int errors = open(scratch_path("errors.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (saved_output < 0 || saved_errors < 0 || output < 0 || errors < 0) std::abort();
    dup2(output, 1);
    dup2(errors, 2);
    CapturedRun run;
    run.status = run_kelvane(args);
    // Must come before the descriptors are restored, or the buffered end of the output would go to
    // the old streams and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_output, 1);
    dup2(saved_errors, 2);
    close(saved_output);
    close(saved_errors);
    run.output = read_back(output);
    run.errors = read_back(errors);
    return run;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Taken before libFuzzer acts on the close mask, so this copy still reaches the original error
    // stream afterwards.
    fuzzer_errors = dup(2);
    bool mask_given = false, prefix_given = false;
    for (int i = 0; i < *argc; ++i) {
        fuzzer_arguments.push_back((*argv)[i]);
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) mask_given = true;
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) prefix_given = true;
    }
    // Static, like the prefix below, because libFuzzer keeps using the argument pointers after
    // this function has returned.
    static char close_stderr[] = "-close_fd_mask=2";
    if (!mask_given) fuzzer_arguments.push_back(close_stderr);
    // A crash in the command-line target happens in the scratch directory:
    // its input is kept where the fuzzer was started, as without the target.
    static std::string artifact_prefix = "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
    if (!prefix_given) fuzzer_arguments.push_back(artifact_prefix.data());
    // The terminating null is not counted in argc: started with the program name alone, the list
    // holds 1 + 2 added + 1 null = 4 pointers and argc becomes 3.
    fuzzer_arguments.push_back(nullptr);
    *argc = static_cast<int>(fuzzer_arguments.size()) - 1;
    *argv = fuzzer_arguments.data();

    // Answers are read from an empty input (N), the listing goes nowhere, and
    // dates, times and serial numbers do not depend on the machine.
    if (!std::freopen("/dev/null", "rb", stdin) || !std::freopen("/dev/null", "wb", stdout)) std::abort();
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    // Called before atexit so that the static path is constructed first; exit runs in reverse
    // order, so remove_scratch still finds the string alive.
    scratch_dir();
    std::atexit(remove_scratch);
    // Comes last, so a target's init can already use the scratch directory and the fixed
    // environment.
    fuzz_target_init();
    return 0;
}
