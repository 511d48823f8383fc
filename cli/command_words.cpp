#include "cli/command_words.h"

#include <cstring>
#include <optional>

#include "base/codepage.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "base/text.h"
#include "platform/host.h"

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

namespace {

bool starts_with_folded(const std::string& s, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (upcase_char(s[i]) != prefix[i]) return false;
    return true;
}

}  // namespace

void take_run_options(std::vector<std::string>& args) {
    long_names = false;
    std::optional<std::string> code_page;
    std::vector<std::string> rest;
    for (std::string& a : args) {
        if (starts_with_folded(a, "--CODEPAGE=") || (a.size() == 10 && starts_with_folded(a, "--CODEPAGE"))) {
            code_page = a.size() > 11 ? a.substr(11) : "";
        } else if (a.size() == 12 && starts_with_folded(a, "--LONG-NAMES")) {
            long_names = true;
        } else {
            rest.push_back(std::move(a));
        }
    }
    args = std::move(rest);
    request_code_page(code_page);
}

bool is_help_request(const std::string& upper) {
    return starts_with(upper, "HELP") || starts_with(upper, "/?") || starts_with(upper, "?");
}

bool is_option_word(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || (host_slash_is_option && arg[0] == '/'));
}

ImageArgument expand_image_argument(const std::string& image_spec, bool need_a_file) {
    if (image_spec.empty()) fatal_error(1, "no file.\n");
    ImageArgument images;
    // A lone image named as it stands needs no search of its directory.
    if (host_names_one_file(image_spec)) {
        images.names.add(image_spec);
        return images;
    }
    images.directory = directory_part(image_spec);
    images.names = host_search_files(image_spec);
    if ((images.names.size() == 0 && !images.names.matched_directory) || (need_a_file && images.names.size() == 0))
        fatal_error(1, "no file.\n");
    return images;
}
