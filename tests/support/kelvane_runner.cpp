#include "kelvane_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef KELVANE_BINARY
#error "KELVANE_BINARY must name the program under test"
#endif

const char* const banner_text = "Kelvane NT - Extract file in tHolm - V 2.00 (C) 2026 the Kelvane developers\n\n";

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool is_locale_setting(const std::string& assignment) {
    return assignment.rfind("LANG=", 0) == 0 || assignment.rfind("LC_", 0) == 0;
}

// Wine rewrites the prefix's regional keys whenever it meets a locale other
// than the one they were made for; the prefix is shared by the whole run, so
// the Windows build always runs in the C locale. Its regional settings come
// from the profile, never from the locale.
std::vector<std::string> windows_env(const std::vector<std::string>& env) {
    std::vector<std::string> out = {"LC_ALL=C", "TZ=UTC", "WINEDEBUG=-all"};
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
                          const std::vector<std::string>& env) {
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
    ProgramResult r = run_program(run);
    // The C library of Windows ends lines with CR LF on a pipe, as on a
    // console; the cases compare the text.
    r.out = crlf_to_lf(r.out);
    r.err = crlf_to_lf(r.err);
    return r;
}

}  // namespace

KelvaneBuild build_under_test() {
    return env_or("KELVANE_TEST_HOST", "") == "wine" ? KelvaneBuild::windows : KelvaneBuild::posix;
}

bool testing_windows_host() { return build_under_test() == KelvaneBuild::windows; }

ProgramResult run_kelvane_as(KelvaneBuild build, const std::vector<std::string>& args, const std::string& input,
                             const std::string& cwd, const std::vector<std::string>& env) {
    if (build == KelvaneBuild::posix) {
        ProgramRun run;
        run.argv.push_back(KELVANE_BINARY);
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.input = input;
        run.cwd = cwd;
        run.env = {"LC_ALL=C", "TZ=UTC"};
        run.env.insert(run.env.end(), env.begin(), env.end());
        return run_program(run);
    }

    const std::string exe = env_or("KELVANE_EXE", "");
    if (exe.empty() || !std::filesystem::exists(exe)) {
        ADD_FAILURE() << "KELVANE_EXE does not name the Windows build: '" << exe << "'";
        return {};
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in_wine(argv, input, cwd, env);
}

ProgramResult run_kelvane(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                          const std::vector<std::string>& env) {
    return run_kelvane_as(build_under_test(), args, input, cwd, env);
}

std::string program_path_for(KelvaneBuild build, const std::string& posix_path) {
    return build == KelvaneBuild::windows ? windows_form(posix_path) : posix_path;
}

std::string program_output_dir_for(KelvaneBuild build, const std::string& posix_dir) {
    if (build == KelvaneBuild::posix)
        return posix_dir.empty() || posix_dir.back() == '/' ? posix_dir : posix_dir + "/";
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
    return run_in_wine(args, "", "", env);
}

std::string source_dir() { return KELVANE_SOURCE_DIR; }
