/*
 * Reads the words of the inject command into InjectOptions and runs inject_into_image for each
 * image. With a new image asked for there is one call on the name as given; otherwise the name is
 * expanded and the images share the same options and folder search. The exit code is 1 when any
 * injection is incomplete or refused.
 */
#include "cli/inject_main.h"

#include <cstdio>

#include "base/text.h"
#include "cli/command_words.h"
#include "cli/run.h"
#include "inject/inject_image.h"
#include "platform/host.h"

int inject_main(const std::vector<std::string>& args, bool truncate_image, const RunOptions& run) {
    std::fputs("Injecting file in image\n", stdout);
    if (args.size() < 2) {
        print_usage();
        return 1;
    }
    std::vector<std::string> upper = args;
    for (std::string& s : upper) upcase_string(s);
    if (is_help_request(upper[1])) {
        print_usage();
        return 1;
    }

    InjectOptions options;
    options.truncate_image = truncate_image;
    options.long_names = run.long_names;
    options.to_path = run.inject_to;
    options.recursive = run.recursive;
    std::string image_name;
    for (std::size_t a = 1; a < args.size(); ++a) {
        const std::string& arg = upper[a];
        const std::string& as_path = host_keeps_path_case ? args[a] : arg;
        // Tested before the option check, so the word after the command is the image even if it
        // starts with a dash.
        if (image_name.empty()) {
            image_name = as_path;
        } else if (is_option_word(arg)) {
            // "-F720" looks up "720"; other option words are passed over here.
            if (arg.size() >= 2 && arg[1] == 'F') options.new_image = lookup_disk_type(arg.c_str() + 2);
        } else {
            options.file_names.push_back(as_path);
        }
    }

    // The host folders the file names name are read once in the run.
    HostFolderSearch folders;
    const auto failed = [](ImageInjection result) {
        return result == ImageInjection::incomplete || result == ImageInjection::refused;
    };
    // A new image skips the host search, which ends the run when it finds no file.
    if (options.new_image) return failed(inject_into_image(options, image_name, folders)) ? 1 : 0;
    // An image the host could not grow ends the run with 1, after the others.
    int exit_code = 0;
    const ImageArgument images = expand_image_argument(image_name, true);
    for (std::size_t i = 0; i < images.size(); ++i)
        if (failed(inject_into_image(options, images.path(i), folders))) exit_code = 1;
    return exit_code;
}
