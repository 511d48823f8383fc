/*
 * Turns the command's arguments into one image path or pattern, a list of host file names and an
 * optional disk type. A new image is injected into directly. Otherwise the names of all matching
 * images are gathered first, then each is injected in turn with the same file names.
 */
#include "inject_main.h"

#include <cstdio>

#include "host.h"
#include "host_search.h"
#include "inject_image.h"
#include "messages.h"
#include "run.h"
#include "text.h"

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int inject_main(const std::vector<std::string>& args, bool truncate_image) {
    std::fputs("Injecting file in image\n", stdout);
    if (args.size() < 2) {
        print_usage();
        return 1;
    }
    std::vector<std::string> upper = args;
    for (std::string& s : upper) upcase_string(s);
    if (starts_with(upper[1], "HELP") || starts_with(upper[1], "/?") || starts_with(upper[1], "?")) {
        print_usage();
        return 1;
    }

    // The list outlives the call, so names left from an earlier one would be injected too.
    file_specs.clear();
    std::string image_spec;
    for (std::size_t a = 1; a < args.size(); ++a) {
        const std::string& arg = upper[a];
        // Options are matched in upper case, but paths keep their typed case where the host tells
        // cases apart.
        const std::string& as_path = host_keeps_path_case ? args[a] : arg;
        if (image_spec.empty()) {
            image_spec = as_path;
        } else if (!arg.empty() && (arg[0] == '-' || (host_slash_is_option && arg[0] == '/'))) {
            if (arg.size() >= 2 && arg[1] == 'F') {
                create_image = true;
                // "-f144" arrives as "-F144", so "144" is looked up.
                selected_disk_type = lookup_disk_type(arg.c_str() + 2);
            }
        } else {
            file_specs.push_back(as_path);
        }
    }

    // A directory search could not find an image still to be created.
    if (create_image) {
        inject_into_image(image_spec, truncate_image);
        return 0;
    }
    if (image_spec.empty()) fatal_error(1, "no file.\n");
    const std::string directory = directory_part(image_spec);
    std::vector<std::string> image_names;
    // A lone image named as it stands needs no search of its directory.
    if (host_names_one_file(image_spec)) {
        // The directory is cut off because the last loop puts it before every name.
        image_names.push_back(image_spec.substr(directory.size()));
    } else {
        FindRecord record;
        for (int more = find_first_host(image_spec, 0x21, record); more == 0; more = find_next_host(record))
            image_names.push_back(record.host_name);
    }
    if (image_names.empty()) fatal_error(1, "no file.\n");
    for (const std::string& name : image_names) inject_into_image(directory + name, truncate_image);
    return 0;
}
