#include "cli/command_words.h"

#include <cstring>

#include "base/messages.h"
#include "base/text.h"
#include "platform/host.h"

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_help_request(const std::string& upper) {
    return starts_with(upper, "HELP") || starts_with(upper, "/?") || starts_with(upper, "?");
}

bool is_option_word(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || (host_slash_is_option && arg[0] == '/'));
}

std::vector<std::string> expand_image_argument(const std::string& image_spec, bool need_a_file) {
    if (image_spec.empty()) fatal_error(1, "no file.\n");
    // A lone image named as it stands needs no search of its directory.
    if (host_names_one_file(image_spec)) return {image_spec};
    const std::vector<HostFound> found = host_search(image_spec, false);
    const std::string directory = directory_part(image_spec);
    std::vector<std::string> paths;
    for (const HostFound& f : found)
        if (!f.is_directory) paths.push_back(directory + f.host_name);
    if (found.empty() || (need_a_file && paths.empty())) fatal_error(1, "no file.\n");
    return paths;
}
