#include "cli/run.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/regional.h"
#include "base/text.h"
#include "cli/command_words.h"
#include "cli/inject_main.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "extract/json_records.h"
#include "extract/long_name.h"
#include "extract/outdir.h"
#include "extract/patterns.h"
#include "extract/walk.h"
#include "inject/inject_file.h"
#include "inject/inject_image.h"
#include "inject/new_image.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_text.h"
#include "platform/message_hook.h"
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
    // A byte past ASCII is no command letter either: read past, it left the
    // letters after it to turn a listing into an extraction.
    for (std::size_t k = 1; k < upper.size(); ++k) {
        const auto c = static_cast<unsigned char>(upper[k]);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z' && std::string_view("EILOTX").find(upper[k]) == std::string_view::npos))
            return true;
    }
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

namespace {

// An image of a --json run: its record, then those of its entries and
// messages. An error that ends the image is told in its record, then goes
// on up as in the text listing.
int process_image_json(const std::string& path, const RunOptions& options, RunProgress& progress,
                       bool* all_created_out) {
    JsonCatalogue& catalogue = *progress.catalogue;
    catalogue.begin_image(path);
    OpenedVolume opened;
    std::optional<ImageWalk> walk;
    const auto totals = [&] {
        return walk ? ImageTotals{walk->listed_files(), walk->listed_bytes()} : ImageTotals{};
    };
    try {
        opened = open_volume(path, VolumeAccess::read, true, [&] { say_waiting_for_lock(path); });
        if (!opened.volume) {
            catalogue.end_image(nullptr, {}, std::optional<std::string>("this file is not a disk image"));
            return 0;
        }
        walk.emplace(*opened.volume, options, progress);
        const bool all_created = walk->walk_root();
        if (all_created_out) *all_created_out = *all_created_out && all_created;
    } catch (const FatalError& error) {
        std::string message = error.message;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        catalogue.end_image(opened.volume.get(), totals(), message, error.stream == MessageStream::err);
        throw;
    }
    catalogue.end_image(opened.volume.get(), totals(), std::nullopt);
    return 1;
}

}  // namespace

int process_image(const std::string& path, const RunOptions& options, RunProgress& progress, bool* all_created_out) {
    if (options.json && progress.catalogue) return process_image_json(path, options, progress, all_created_out);
    print_shown("image file : " + printable(path) + "  ");
    const OpenedVolume opened = open_volume(path, VolumeAccess::read, true, [&] { say_waiting_for_lock(path); });
    if (!opened.volume) {
        if (opened.fault == OpenFault::not_a_disk_image) std::fputs("this file is not a disk image\n", stdout);
        return 0;
    }
    Volume& v = *opened.volume;
    print_label_line(v.root.label);
    ImageWalk walk(v, options, progress);
    if (options.image_dirs && options.mode != Mode::list) walk.use_image_folder(path);
    const bool all_created = walk.walk_root();
    if (all_created_out) *all_created_out = *all_created_out && all_created;
    std::printf("%lu bytes in %lu files, %lu bytes free\n\n\n", static_cast<unsigned long>(walk.listed_bytes()),
                static_cast<unsigned long>(walk.listed_files()), static_cast<unsigned long>(free_bytes(v)));
    return 1;
}

namespace {

// One image of several that cannot be read ends that image only: its message
// names it, and the run goes on with the next one. False after such an error.
bool process_image_of_several(const std::string& path, const RunOptions& options, RunProgress& progress,
                              bool* all_created) {
    try {
        process_image(path, options, progress, all_created);
        return true;
    } catch (const FatalError& error) {
        if (!ends_only_the_image(error)) throw;
        if (!options.json) std::fputs("\n", stdout);
        if (error.names_image) error_line("%s", error.message.c_str());
        else error_line("%s: %s", printable(path).c_str(), error.message.c_str());
        if (!options.json) std::fputs("\n\n", stdout);
        return false;
    }
}

// What every run does first: the regional settings, the console and the
// banner, which a run of JSON records goes without.
RegionalSettings start_run(bool banner) {
    const RegionalSettings regional = read_regional_settings();
    host_setup_console();
    if (banner) print_banner();
    return regional;
}

// Whether the line asks for JSON records, before it is read whole.
bool asks_for_json(const std::vector<std::string>& typed) {
    for (const std::string& a : typed) {
        std::string upper = a;
        upcase_string(upper);
        const LongOption* option = find_long_option(upper);
        if (option && option->name == "--json") return true;
    }
    return false;
}

// The observer of a run's messages: each also becomes a record with
// --json, and a progress line is cleared before one is written.
class RunMessages final : public MessageObserver {
public:
    RunMessages(JsonCatalogue* catalogue, ProgressLine* line) : catalogue_(catalogue), line_(line) {
        set_message_observer(this);
    }
    ~RunMessages() { set_message_observer(nullptr); }
    RunMessages(const RunMessages&) = delete;
    RunMessages& operator=(const RunMessages&) = delete;
    void before_message(std::string_view text) override {
        if (line_) line_->clear();
        if (catalogue_) catalogue_->message(text);
    }

private:
    JsonCatalogue* catalogue_;
    ProgressLine* line_;
};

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

// Lists or extracts the images of the argument, then names each pattern that
// selected no file of any of them.
int list_images(const RunOptions& options, const ListCommand& command, JsonCatalogue* catalogue,
                ProgressLine& line) {
    const ImageArgument images = expand_image_argument(command.image_name, false);
    RunProgress progress(options);
    progress.catalogue = catalogue;
    line.start(images.size());
    // Taken before any image is extracted, so that none of them is written
    // over by another's files.
    if (options.mode != Mode::list)
        for (std::size_t k = 0; k < images.size(); ++k) progress.images.push_back(host_file_id(images.path(k)));
    bool all_created = true;
    int exit_code = 0;
    for (std::size_t k = 0; k < images.size(); ++k) {
        progress.walked = k;
        line.before_image();
        if (images.size() == 1) process_image(images.path(k), options, progress, &all_created);
        else if (!process_image_of_several(images.path(k), options, progress, &all_created)) exit_code = 1;
        line.done(k + 1);
    }
    line.clear();
    if (!all_created) exit_code = 1;
    // A pattern is judged over the whole run: it may select files in one
    // image and none in another.
    for (std::size_t p = 0; p < options.patterns.size(); ++p) {
        if (progress.selected[p]) continue;
        error_line("no file matches %s\n", printable(options.typed_patterns[p]).c_str());
        exit_code = 1;
    }
    std::fflush(stdout);
    return exit_code;
}

int run_list_command(const RunOptions& options, const ListCommand& command) {
    std::optional<JsonCatalogue> catalogue;
    if (options.json) catalogue.emplace();
    ProgressLine line;
    RunMessages messages(catalogue ? &*catalogue : nullptr, &line);
    try {
        return list_images(options, command, catalogue ? &*catalogue : nullptr, line);
    } catch (const FatalError& error) {
        // The message that ends the run is a record too; it is written on
        // standard error after this.
        line.clear();
        if (catalogue && error.stream == MessageStream::err) catalogue->message(error.message);
        throw;
    }
}

int run_command_line(int argc, char** argv) {
    std::vector<std::string> arguments = host_arguments(argc, argv);
    const RegionalSettings regional = start_run(!asks_for_json(arguments));
    CommandLine line = read_command_line(std::move(arguments));
    if (line.exit_code) return *line.exit_code;
    line.options.regional = regional;
    if (line.command.inject && (line.options.json || !line.options.hashes.empty()))
        fatal_error(1, "--json and --hash go with -l, -e and -x only\n");
    if (line.command.inject && (line.options.deleted || line.options.image_dirs))
        fatal_error(1, "--deleted and --image-dirs go with -l, -e and -x only\n");
    if (line.command.inject) return inject_main(line.typed, line.command.truncate_image, line.options);
    if (line.options.inject_to || line.options.recursive) {
        print_usage();
        error_line("--to and --recursive belong to the inject command\n");
        return 1;
    }
    return run_list_command(line.options, line.command);
}

}  // namespace

CommandLine read_command_line(std::vector<std::string> typed) {
    // No code page is chosen until the line's options are read below, and
    // until then names are shown as stored, whatever a run before chose.
    reset_code_page_selection();
    CommandLine line;
    take_run_options(typed, line.options);
    if (typed.empty()) {
        print_usage();
        line.exit_code = 1;
        return line;
    }
    // Everything the program interprets is upper-cased; host paths keep the
    // case they were typed in where the host's names are case-sensitive.
    std::vector<std::string> upper = typed;
    for (std::string& s : upper) upcase_string(s);
    line.exit_code = answer_first_word(upper[0], typed[0]);
    if (line.exit_code) return line;
    const std::string first = normalise_first(upper[0]);
    if (first != upper[0]) upper[0] = typed[0] = first;
    line.exit_code = answer_later_words(upper, typed);
    if (line.exit_code) return line;

    apply_code_page(line.options.code_page);
    line.command = read_list_command(upper, typed, line.options);
    line.typed = std::move(typed);
    return line;
}

ListCommand read_list_command(const std::vector<std::string>& upper, const std::vector<std::string>& typed,
                              RunOptions& options) {
    ListCommand command;
    for (std::size_t a = 0; a < upper.size(); ++a) {
        const std::string& arg = upper[a];
        if (is_option_word(arg)) {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                    case 'E': options.mode = Mode::extract; break;
                    case 'L': options.mode = Mode::list; break;
                    case 'X': options.mode = Mode::extract_paths; break;
                    case 'O':
                        if (options.mode == Mode::list) options.mode = Mode::extract;
                        options.ask_before_overwrite = false;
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
        if (command.image_name.empty()) {
            command.image_name = as_path;
        } else if (options.patterns.empty() && host_is_output_dir_arg(arg.c_str())) {
            options.output_path = output_directory(as_path.c_str());
        } else {
            options.patterns.push_back(make_pattern(arg.c_str()));
            options.typed_patterns.push_back(typed[a]);
        }
    }
    return command;
}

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
    int exit_code = 0;
    try {
        exit_code = run_command_line(argc, argv);
    } catch (const FatalError& error) {
        print_fatal(error);
        exit_code = error.exit_code;
    }
    return check_standard_output(exit_code);
}
