#include "run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "inject_main.h"
#include "messages.h"
#include "outdir.h"
#include "patterns.h"
#include "regional.h"
#include "text.h"
#include "volume.h"
#include "walk.h"

int run_mode = 1;
bool ask_before_overwrite = true;

namespace {

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_help_request(const std::string& upper) {
    return starts_with(upper, "HELP") || starts_with(upper, "/?") || starts_with(upper, "?");
}

bool is_option_word(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || (host_slash_is_option && arg[0] == '/'));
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

void print_label_line() {
    if (label_found) std::printf("label : %s\n", printable(volume_label).c_str());
    else std::fputs("no label\n", stdout);
}

int process_image(const std::string& path) {
    std::printf("image file : %s  ", printable(path).c_str());
    image_volume.image_file = std::fopen(path.c_str(), "rb");
    if (!image_volume.image_file) fail_image_io();
    if (!open_image_volume(&image_volume.header_offset)) {
        std::fclose(image_volume.image_file);
        image_volume.image_file = nullptr;
        return 0;
    }
    load_fat();
    label_found = false;
    load_root_dir();
    print_label_line();
    dir_stack_reset();
    walk_root();
    std::printf("%lu bytes in %lu files, %lu bytes free\n\n\n", static_cast<unsigned long>(listed_bytes),
                static_cast<unsigned long>(listed_files), static_cast<unsigned long>(free_bytes()));
    std::fclose(image_volume.image_file);
    image_volume.image_file = nullptr;
    release_root_dir();
    release_fat();
    return 1;
}

int kelvane_main(int argc, char** argv) {
    cluster_cache_init(true);
    read_regional_settings();
    host_setup_console();
    print_banner();
    ask_before_overwrite = true;
    if (argc < 2) {
        print_usage();
        return 1;
    }

    // Everything the program interprets is upper-cased; host paths keep the
    // case they were typed in where the host's names are case-sensitive.
    std::vector<std::string> typed(argv + 1, argv + argc);
    std::vector<std::string> upper = typed;
    for (std::string& s : upper) upcase_string(s);
    if (starts_with(upper[0], "--HELP")) {
        print_usage();
        return 0;
    }
    if (starts_with(upper[0], "--VERSION")) return 0;
    if (is_help_request(upper[0])) {
        print_usage();
        return 1;
    }
    clear_patterns();
    output_path.clear();

    const std::string first = normalise_first(upper[0]);
    if (first != upper[0]) upper[0] = typed[0] = first;

    std::string image_spec;
    bool truncate_image = false;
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
                    case 'T': truncate_image = true; break;
                    case 'I':
                        if (a == 0) {
                            const bool truncate = truncate_image || (k + 1 < arg.size() && arg[k + 1] == 'T');
                            return inject_main(typed, truncate);
                        }
                        break;
                    default: break;
                }
            }
            continue;
        }
        const std::string& as_path = host_keeps_path_case ? typed[a] : arg;
        if (image_spec.empty()) {
            image_spec = as_path;
        } else if (name_patterns.empty() && host_is_output_dir_arg(arg.c_str())) {
            set_output_path(as_path.c_str());
        } else {
            add_pattern(arg.c_str());
        }
    }

    if (image_spec.empty()) fatal_error(1, "no file.\n");
    const std::string directory = directory_part(image_spec);
    std::vector<std::string> image_names;
    // A lone image named as it stands needs no search of its directory.
    if (host_names_one_file(image_spec)) {
        image_names.push_back(image_spec.substr(directory.size()));
    } else {
        const std::vector<HostFound> found = host_search(image_spec, false);
        if (found.empty()) fatal_error(1, "no file.\n");
        for (const HostFound& f : found)
            if (!f.is_directory) image_names.push_back(f.host_name);
    }

    for (const std::string& name : image_names) process_image(directory + name);
    std::fflush(stdout);
    return 0;
}
