#include "cli/run.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/instrumentation.h"
#include "base/messages.h"
#include "base/regional.h"
#include "base/text.h"
#include "cli/command_words.h"
#include "cli/inject_main.h"
#include "cli/options.h"
#include "extract/extract_file.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walk.h"
#include "inject/inject_file.h"
#include "inject/inject_image.h"
#include "inject/new_image.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "volume/volume.h"

namespace {

// --help and --version: where the host has long options the whole word,
// elsewhere any word that begins so.
bool is_long_option(const std::string& upper, std::string_view name) {
    if (const LongOption* option = find_long_option(upper)) return option->name == name;
    if (host_long_options || upper.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper[i] != upcase_char(name[i])) return false;
    return true;
}

// A word that is refused before anything is opened: on both hosts a word of
// two dashes that is none of the long options; where the host has long
// options also a word of one dash that holds a letter no command reads (the
// inject command's -Fnnn aside), and a first word that holds the inject
// letter among letters other than T. Read letter by letter, "--long-name"
// would extract and overwrite, and "-list" would rewrite the image. The run
// options (--codepage, --long-names) are taken out before.
bool is_unknown_option(const std::string& upper, bool first, bool inject) {
    if (starts_with(upper, "--")) return !is_long_option(upper, "--help") && !is_long_option(upper, "--version");
    if (!host_long_options || upper.size() < 2 || upper[0] != '-') return false;
    if (inject && !first && upper[1] == 'F') return false;
    if (first && upper.find('I') != std::string::npos && upper.find_first_not_of("IT", 1) != std::string::npos)
        return true;
    for (std::size_t k = 1; k < upper.size(); ++k)
        if (upper[k] >= 'A' && upper[k] <= 'Z' && std::string_view("EILOTX").find(upper[k]) == std::string_view::npos)
            return true;
    return false;
}

int refuse_unknown_option(const std::string& typed) {
    print_usage();
    error_line("unknown option %s\n", printable(typed).c_str());
    return 1;
}

// The first argument may be written without its dash: "l", "oe", "x", "i", "ti".
std::string normalise_first(const std::string& upper) {
    if (upper == "I") return "-I";
    if (starts_with(upper, "TI") || starts_with(upper, "IT")) return "-TI";
    if (upper.size() <= 2 && upper.find_first_not_of("ELOX") == std::string::npos) return "-" + upper;
    return upper;
}

}  // namespace

void print_banner() {
    std::fputs("Kelvane NT - Extract file in tHolm - V 2.00 (C) 2026 the Kelvane developers\n\n", stdout);
}

void print_usage() {
    std::fputs(
        "\nUsage:\n"
        "      Kelvane -l <file> [<Files names>]             List file in an image\n"
        "      Kelvane -e <file> [x:outpath] [<Files names>] Extract files\n"
        "      Kelvane -x <file> [x:outpath] [<Files names>] eXtract files with pathname\n"
        "      Kelvane -i <file> [<Files names>] [-Fnnn]     Inject files on an image\n"
        "\n       Using -oe or -ox instead -e or -x extract Overwriting existing files\n"
        "       Using -it instead -i Truncate unused image part\n"
        "       -Fnnn : size of image you want create (360,720,120,144,172,288...)\n\n\n",
        stdout);
    std::fputs(
        "Kelvane is free software, written and maintained by the Kelvane developers.\n"
        "Report problems and send suggestions through the project's issue tracker.\n"
        "Copy and share it freely; it comes with no warranty of any kind.\n",
        stdout);
}

void print_options() {
    std::fputs("\nOptions:\n", stdout);
    for (const LongOption& o : long_options()) {
        std::string word(o.name);
        if (!o.value.empty()) word += "=" + std::string(o.value);
        std::printf("  %-16s %.*s\n", word.c_str(), static_cast<int>(o.summary.size()), o.summary.data());
    }
}

int process_image(const std::string& path, bool* all_created_out) {
    print_shown("image file : " + printable(path) + "  ");
    const ImageVolumeScope image_scope;
    if (!open_image(path, false)) return 0;
    dir_stack_reset();
    const bool all_created = walk_root();
    if (all_created_out) *all_created_out = *all_created_out && all_created;
    std::printf("%lu bytes in %lu files, %lu bytes free\n\n\n", static_cast<unsigned long>(listed_bytes),
                static_cast<unsigned long>(listed_files), static_cast<unsigned long>(free_bytes()));
    return 1;
}

namespace {

// One image of several that cannot be read ends that image only: its message
// names it, and the run goes on with the next one. False after such an error.
bool process_image_of_several(const std::string& path, bool* all_created) {
    try {
        process_image(path, all_created);
        return true;
    } catch (const FatalError& error) {
        if (!ends_only_the_image(error)) throw;
        std::fputs("\n", stdout);
        error_line("%s: %s", printable(path).c_str(), error.message.c_str());
        std::fputs("\n\n", stdout);
        return false;
    }
}

// What every run does first: the read cache, the regional settings, the
// console and the banner.
void start_run() {
    cluster_cache_init(true);
    read_regional_settings();
    host_setup_console();
    print_banner();
    ask_before_overwrite = true;
}

// The exit code of a first word that asks for help or the version, or that
// names no command; nothing for a word that starts a command.
std::optional<int> answer_first_word(const std::string& upper, const std::string& typed) {
    if (is_long_option(upper, "--help") || (host_long_options && upper == "-H")) {
        print_usage();
        print_options();
        return 0;
    }
    if (is_long_option(upper, "--version")) return 0;
    if (is_help_request(upper)) {
        print_usage();
        return 1;
    }
    if (is_unknown_option(upper, true, false)) return refuse_unknown_option(typed);
    return std::nullopt;
}

// The same for the later words, once the first one starts a command: an
// unknown option ends the run before anything is opened, and --help and
// --version are answered wherever they stand.
std::optional<int> answer_later_words(const std::vector<std::string>& upper, const std::vector<std::string>& typed) {
    const bool inject = is_option_word(upper[0]) && upper[0].find('I') != std::string::npos;
    for (std::size_t a = 1; a < upper.size(); ++a)
        if (is_unknown_option(upper[a], false, inject)) return refuse_unknown_option(typed[a]);
    for (std::size_t a = 1; a < upper.size(); ++a) {
        if (is_long_option(upper[a], "--help")) {
            print_usage();
            print_options();
            return 0;
        }
        if (is_long_option(upper[a], "--version")) return 0;
    }
    return std::nullopt;
}

// A list or extract command line, once read; or the sign that the first word
// hands the whole line to the inject command.
struct ListCommand {
    std::string image_spec;
    std::vector<std::string> patterns;  // as typed, in the order of name_patterns
    bool inject = false;
    bool truncate_image = false;
};

// Option letters go to the run settings; the first other argument is the
// image argument, a later one the output directory (before any pattern) or a
// name pattern.
ListCommand read_list_command(const std::vector<std::string>& upper, const std::vector<std::string>& typed) {
    ListCommand command;
    for (std::size_t a = 0; a < upper.size(); ++a) {
        const std::string& arg = upper[a];
        if (is_option_word(arg)) {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                    case 'E': run_mode = 2; break;
                    case 'L': run_mode = 1; break;
                    case 'X': run_mode = 3; break;
                    case 'O':
                        if (run_mode == 1) run_mode = 2;
                        ask_before_overwrite = false;
                        break;
                    case 'T': command.truncate_image = true; break;
                    case 'I':
                        if (a == 0) {
                            command.inject = true;
                            command.truncate_image =
                                command.truncate_image || (k + 1 < arg.size() && arg[k + 1] == 'T');
                            return command;
                        }
                        break;
                    default: break;
                }
            }
            continue;
        }
        const std::string& as_path = host_keeps_path_case ? typed[a] : arg;
        if (command.image_spec.empty()) {
            command.image_spec = as_path;
        } else if (name_patterns.empty() && host_is_output_dir_arg(arg.c_str())) {
            set_output_path(as_path.c_str());
        } else {
            add_pattern(arg.c_str());
            add_long_name_pattern(typed[a]);
            command.patterns.push_back(typed[a]);
        }
    }
    return command;
}

int run_command_line(int argc, char** argv) {
    start_run();
    std::vector<std::string> typed = host_arguments(argc, argv);
    take_run_options(typed);
    if (typed.empty()) {
        print_usage();
        return 1;
    }
    // Everything the program interprets is upper-cased; host paths keep the
    // case they were typed in where the host's names are case-sensitive.
    std::vector<std::string> upper = typed;
    for (std::string& s : upper) upcase_string(s);
    if (const std::optional<int> exit_code = answer_first_word(upper[0], typed[0])) return *exit_code;
    const std::string first = normalise_first(upper[0]);
    if (first != upper[0]) upper[0] = typed[0] = first;
    if (const std::optional<int> exit_code = answer_later_words(upper, typed)) return *exit_code;

    apply_code_page();
    clear_patterns();
    clear_long_name_patterns();
    output_path.clear();
    const ListCommand command = read_list_command(upper, typed);
    if (command.inject) return inject_main(typed, command.truncate_image);

    const ImageArgument images = expand_image_argument(command.image_spec, false);
    // Taken before any image is extracted, so that none of them is written
    // over by another's files.
    if (run_mode != 1)
        for (std::size_t k = 0; k < images.size(); ++k) run_images.files.push_back(host_file_id(images.path(k)));
    bool all_created = true;
    int exit_code = 0;
    for (std::size_t k = 0; k < images.size(); ++k) {
        run_images.walked = k;
        if (images.size() == 1) process_image(images.path(k), &all_created);
        else if (!process_image_of_several(images.path(k), &all_created)) exit_code = 1;
    }
    if (!all_created) exit_code = 1;
    // A pattern is judged over the whole run: it may select files in one
    // image and none in another.
    for (std::size_t p = 0; p < name_patterns.size(); ++p) {
        if (name_patterns[p].selected) continue;
        error_line("no file matches %s\n", printable(command.patterns[p]).c_str());
        exit_code = 1;
    }
    std::fflush(stdout);
    return exit_code;
}

}  // namespace

namespace {

// What the run printed must have reached standard output whole: a write or
// a flush that failed (a full disk, a closed pipe) makes the exit code 1.
int check_standard_output(int exit_code) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exit_code;
    std::clearerr(stdout);
    error_line("write error\n");
    return exit_code == 0 ? 1 : exit_code;
}

}  // namespace

int kelvane_main(int argc, char** argv) {
    reset_program_state();
    int exit_code = 0;
    try {
        exit_code = run_command_line(argc, argv);
    } catch (const FatalError& error) {
        print_fatal(error);
        exit_code = error.exit_code;
    }
    return check_standard_output(exit_code);
}

void reset_program_state() {
    reset_image_volume();
    reset_root_dir();
    release_fat();
    reset_cluster_io();
    reset_extract_pool();
    reset_walk();
    reset_output_dir();
    clear_patterns();
    clear_long_name_patterns();
    reset_run_settings();
    reset_code_page();
    reset_regional_settings();
    reset_inject_settings();
    reset_inject_file();
    reset_serial_generator();
    reset_instrumentation();
}
