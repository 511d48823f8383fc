#include "kelvane_runner.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#ifndef KELVANE_BINARY
#error "KELVANE_BINARY must name the program under test"
#endif

const char* const utf8_names_env = "LC_ALL=C.UTF-8";

const char* const banner_text = "Kelvane NT - Extract file in tHolm - V 2.00 (C) 2026 the Kelvane developers\n\n";

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool is_locale_setting(const std::string& assignment) {
    return assignment.rfind("LANG=", 0) == 0 || assignment.rfind("LC_", 0) == 0;
}

bool is_utf8_locale_setting(const std::string& assignment) {
    return is_locale_setting(assignment) &&
           (assignment.find("UTF-8") != std::string::npos || assignment.find("utf8") != std::string::npos);
}

// Wine rewrites the prefix's regional keys whenever it meets a locale other
// than the one they were made for; the prefix is shared by the whole run, so
// the Windows build always runs in the C locale. Its regional settings come
// from the profile, never from the locale. Only the character set is UTF-8,
// which Wine takes for the names of files on the Linux side (in the C
// character set it cannot name a file "CAFÉ.TXT"); the keys stay as they are.
std::vector<std::string> windows_env(const std::vector<std::string>& env) {
    std::vector<std::string> out = {"LC_ALL=", "LANG=C", "LC_CTYPE=C.UTF-8", "TZ=UTC", "WINEDEBUG=-all"};
    for (const std::string& e : env)
        if (!is_locale_setting(e)) out.push_back(e);
    return out;
}

std::string crlf_to_lf(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Wine maps drive Z: to the root of the file system. A relative path stays
// relative: a Windows path without a drive is taken from the current
// directory, as on POSIX.
std::string windows_form(const std::string& posix_path) {
    std::string s = posix_path;
    for (char& c : s)
        if (c == '/') c = '\\';
    return !posix_path.empty() && posix_path[0] == '/' ? "Z:" + s : s;
}

// A run that cannot reach Wine fails, never skips: the cases would
// otherwise pass against nothing.
ProgramResult run_in_wine(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd,
                          const std::vector<std::string>& env, const RunRestrictions& restrictions = {}) {
    static const std::string wine = env_or("KELVANE_WINE", "wine");
    static const bool have_wine = have_tool(wine);
    if (!have_wine) {
        ADD_FAILURE() << "Wine is not installed: " << wine;
        return {};
    }
    if (env_or("WINEPREFIX", "").empty()) {
        ADD_FAILURE() << "WINEPREFIX is not set: the Windows cases run in a prefix made for them "
                         "(./build.sh test-windows makes one)";
        return {};
    }
    ProgramRun run;
    run.argv = {wine};
    run.argv.insert(run.argv.end(), argv.begin(), argv.end());
    run.input = input;
    run.cwd = cwd;
    run.env = windows_env(env);
    run.file_size_limit = restrictions.file_size_limit;
    run.user_id = restrictions.user_id;
    ProgramResult r = run_program(run);
    // The C library of Windows ends lines with CR LF on a pipe, as on a
    // console; the cases compare the text.
    r.out = crlf_to_lf(r.out);
    r.err = crlf_to_lf(r.err);
    return r;
}

}  // namespace

std::string program_for_other_users() {
    // Made once for the test program, and removed at its exit.
    static const struct Copy {
        std::string dir;
        std::string path;
        Copy() {
            namespace fs = std::filesystem;
            std::string name = (fs::temp_directory_path() / "kelvane-bin-XXXXXX").string();
            if (!mkdtemp(name.data())) return;
            dir = name;
            const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec;
            std::error_code error;
            fs::permissions(dir, everyone_runs, error);
            if (!error) fs::copy_file(KELVANE_BINARY, dir + "/kelvane", error);
            if (!error) fs::permissions(dir + "/kelvane", everyone_runs, error);
            if (!error) path = dir + "/kelvane";
        }
        ~Copy() {
            std::error_code error;
            if (!dir.empty()) std::filesystem::remove_all(dir, error);
        }
    } copy;
    return copy.path;
}

KelvaneBuild build_under_test() {
    return env_or("KELVANE_TEST_HOST", "") == "wine" ? KelvaneBuild::windows : KelvaneBuild::posix;
}

bool testing_windows_host() { return build_under_test() == KelvaneBuild::windows; }

namespace {

ProgramResult run_build(KelvaneBuild build, const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd, const std::vector<std::string>& env,
                        const RunRestrictions& restrictions) {
    if (build == KelvaneBuild::posix) {
        ProgramRun run;
        // The checkout may lie where another user cannot enter (/root, a
        // directory of mode 0700).
        const std::string for_others = restrictions.user_id >= 0 ? program_for_other_users() : "";
        run.argv.push_back(for_others.empty() ? KELVANE_BINARY : for_others);
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.input = input;
        run.cwd = cwd;
        run.env = {"LC_ALL=C", "TZ=UTC"};
        run.env.insert(run.env.end(), env.begin(), env.end());
        run.file_size_limit = restrictions.file_size_limit;
        run.user_id = restrictions.user_id;
        return run_program(run);
    }

    const std::string exe = env_or("KELVANE_EXE", "");
    if (exe.empty() || !std::filesystem::exists(exe)) {
        ADD_FAILURE() << "KELVANE_EXE does not name the Windows build: '" << exe << "'";
        return {};
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in_wine(argv, input, cwd, env, restrictions);
}

}  // namespace

ProgramResult run_kelvane_as(KelvaneBuild build, const std::vector<std::string>& args, const std::string& input,
                             const std::string& cwd, const std::vector<std::string>& env) {
    return run_build(build, args, input, cwd, env, {});
}

ProgramResult run_kelvane_restricted(const RunRestrictions& restrictions, const std::vector<std::string>& args,
                                     const std::string& input, const std::string& cwd) {
    return run_build(build_under_test(), args, input, cwd, {}, restrictions);
}

ProgramResult run_kelvane(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                          const std::vector<std::string>& env) {
    return run_kelvane_as(build_under_test(), args, input, cwd, env);
}

std::string program_path_for(KelvaneBuild build, const std::string& posix_path) {
    return build == KelvaneBuild::windows ? windows_form(posix_path) : posix_path;
}

std::string program_output_dir_for(KelvaneBuild build, const std::string& posix_dir) {
    if (build == KelvaneBuild::posix) return posix_dir.empty() || posix_dir.back() == '/' ? posix_dir : posix_dir + "/";
    if (posix_dir.empty()) return "";
    // The output directory is a drive-letter argument on Windows; a relative
    // one is taken from the current directory of drive Z:, which under Wine
    // is the working directory.
    std::string dir = windows_form(posix_dir);
    if (dir.size() < 2 || dir[1] != ':') dir = "Z:" + dir;
    return dir.back() == '\\' ? dir : dir + "\\";
}

std::string program_path(const std::string& posix_path) { return program_path_for(build_under_test(), posix_path); }

std::string program_output_dir(const std::string& posix_dir) {
    return program_output_dir_for(build_under_test(), posix_dir);
}

std::string program_path_shown(const std::string& posix_path) {
    if (!testing_windows_host()) return posix_path;
    const std::string shown = windows_form(posix_path);
    const std::size_t cut = shown.find_last_of("\\:");
    if (cut == std::string::npos) return shown;
    return upper(shown.substr(0, cut + 1)) + shown.substr(cut + 1);
}

std::string program_created_path(const std::string& posix_path) {
    if (!testing_windows_host()) return posix_path;
    const std::size_t cut = posix_path.rfind('/');
    if (cut == std::string::npos) return upper(posix_path);
    return posix_path.substr(0, cut + 1) + upper(posix_path.substr(cut + 1));
}

std::string program_host_name(const std::string& posix_name) {
    if (!testing_windows_host()) return posix_name;
    std::string s = posix_name;
    for (char& c : s)
        if (c && std::strchr("<>:\"/\\|?*", c)) c = '_';
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

ProgramResult run_windows_tool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // Under load Wine now and then fails to start a program of its own
    // ("Application could not be started"); that says nothing of the case,
    // so the tool is started again.
    ProgramResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
        r = run_in_wine(args, "", "", env);
        if (r.exit_code == 0 || (r.out + r.err).find("could not be started") == std::string::npos) break;
    }
    return r;
}

std::string program_full_path_shown(const std::string& posix_path, const std::string& cwd) {
    namespace fs = std::filesystem;
    const bool relative = posix_path.empty() || posix_path[0] != '/';
    if (!testing_windows_host()) {
        const fs::path p = relative && !cwd.empty() ? fs::path(cwd) / posix_path : fs::path(posix_path);
        return fs::weakly_canonical(fs::absolute(p)).string();
    }
    std::string whole = program_path_shown(posix_path);
    if (relative) {
        const std::string base = windows_form(cwd.empty() ? fs::current_path().string() : cwd);
        whole = base + (base.back() == '\\' ? "" : "\\") + whole;
    }
    // _fullpath takes out "." and ".." components.
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t to; from <= whole.size(); from = to + 1) {
        to = whole.find('\\', from);
        if (to == std::string::npos) to = whole.size();
        const std::string part = whole.substr(from, to - from);
        if (part == "..") {
            if (parts.size() > 1) parts.pop_back();
        } else if (part != "." && !(part.empty() && !parts.empty())) {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "\\") + part;
    return out;
}

std::string program_image_name(const std::string& posix_path, const std::string& posix_name) {
    if (!testing_windows_host()) return posix_name;
    namespace fs = std::filesystem;
    const fs::path p(posix_path);
    const std::string name = p.filename().string();
    const ProgramResult r = run_windows_tool({"cmd", "/c", "dir", "/x", program_path(p.parent_path().string())});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Each entry's line ends with the alias column and the long name; the
    // alias column is blank where the host keeps none, and the word before
    // the name is then the size or <DIR>.
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() <= name.size() + 1 ||
            line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) != 0)
            continue;
        std::istringstream words(line.substr(0, line.size() - name.size()));
        std::string last;
        for (std::string w; words >> w;) last = w;
        const bool is_size = last.find_first_not_of("0123456789,") == std::string::npos || last == "<DIR>";
        std::string short_name = is_size ? name : last;
        for (char& c : short_name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);  // stored in capitals, as on POSIX
        return short_name;
    }
    ADD_FAILURE() << "the host does not show " << posix_path << ":\n" << r.out;
    return posix_name;
}

namespace {

// The zone's offset east of UTC at `t`, as the C library gives it.
long utc_offset(std::time_t t, const std::string& tz) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", tz.c_str(), 1);
    tzset();
    std::tm tm{};
    localtime_r(&t, &tm);
    const long offset = tm.tm_gmtoff;
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    return offset;
}

}  // namespace

std::time_t program_local_mtime(std::time_t posix_mtime, const std::string& tz) {
    if (!testing_windows_host()) return posix_mtime;
    // The same wall-clock time, taken back to UTC with today's offset.
    return posix_mtime + utc_offset(posix_mtime, tz) - utc_offset(std::time(nullptr), tz);
}

std::time_t program_local_time_of(std::time_t utc, const std::string& tz) {
    return utc + utc_offset(testing_windows_host() ? std::time(nullptr) : utc, tz);
}

bool program_directory_fits(const std::string& posix_path) {
    if (!testing_windows_host()) return true;
    constexpr std::size_t max_path = 260;
    return windows_form(std::filesystem::absolute(posix_path).string()).size() < max_path - 12;
}

std::string source_dir() { return KELVANE_SOURCE_DIR; }

bool program_prints_utf8(const std::vector<std::string>& env) {
    if (testing_windows_host()) return false;
    bool utf8 = false;  // the runner's LC_ALL=C unless `env` sets a locale
    for (const std::string& e : env)
        if (is_locale_setting(e)) utf8 = is_utf8_locale_setting(e);
    return utf8;
}

std::string program_shown_name(const std::string& utf8_name, const std::vector<std::string>& env) {
    if (program_prints_utf8(env)) return utf8_name;
    // Each character in code page 437 as the C library's converter has it,
    // "?" where the page has none.
    const iconv_t cd = iconv_open("CP437", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out;
    for (std::size_t i = 0; i < utf8_name.size();) {
        std::size_t n = 1;
        while (i + n < utf8_name.size() && (static_cast<unsigned char>(utf8_name[i + n]) & 0xC0) == 0x80) ++n;
        std::string piece = utf8_name.substr(i, n);
        char converted[8];
        char* in = piece.data();
        char* to = converted;
        std::size_t in_left = piece.size(), out_left = sizeof converted;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1) && to == converted + 1)
            out += converted[0];
        else out += '?';
        i += n;
    }
    iconv_close(cd);
    return out;
}
