#include "cli/command_words.h"

#include <cstring>
#include <optional>

#include "base/messages.h"
#include "base/text.h"
#include "cli/options.h"
#include "platform/host.h"

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

const LongOption* find_long_option(const std::string& upper) {
    for (const LongOption& option : long_options()) {
        const std::string_view name = option.name;
        if (upper.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = upper[i] == upcase_char(name[i]);
        if (!same) continue;
        if (upper.size() == name.size()) return &option;
        if (!option.value.empty() && upper[name.size()] == '=') return &option;
    }
    return nullptr;
}

void take_run_options(std::vector<std::string>& args, RunOptions& options) {
    std::vector<std::string> rest;
    for (std::string& a : args) {
        std::string upper = a;
        upcase_string(upper);
        const LongOption* option = find_long_option(upper);
        if (option && option->name == "--codepage") {
            options.code_page = a.size() > option->name.size() ? a.substr(option->name.size() + 1) : "";
        } else if (option && option->name == "--long-names") {
            options.long_names = true;
        } else {
            rest.push_back(std::move(a));
        }
    }
    args = std::move(rest);
}

bool is_help_request(const std::string& upper) {
    return starts_with(upper, "HELP") || starts_with(upper, "/?") || starts_with(upper, "?");
}

bool is_option_word(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || (host_slash_is_option && arg[0] == '/'));
}

ImageArgument expand_image_argument(const std::string& image_name, bool need_a_file) {
    if (image_name.empty()) fatal_error(1, "no file.\n");
    ImageArgument images;
    // A lone image named as it stands needs no search of its directory.
    if (host_names_one_file(image_name)) {
        images.names.add(image_name);
        return images;
    }
    images.directory = directory_part(image_name);
    images.names = host_search_files(image_name);
    if ((images.names.size() == 0 && !images.names.matched_directory) || (need_a_file && images.names.size() == 0))
        fatal_error(1, "no file.\n");
    return images;
}
