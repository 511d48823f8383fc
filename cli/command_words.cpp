/*
 * Turns raw command-line words into settings and image names. take_run_options matches each word
 * through find_long_option, stores the run options it knows and hands back the rest, so it has to
 * run before anything reads option letters. The code page is stored as text there and is checked
 * only when apply_code_page selects it. Input that cannot be used ends in fatal_error, which
 * throws and does not return.
 */
#include "cli/command_words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/messages.h"
#include "base/text.h"
#include "cli/options.h"
#include "platform/code_page.h"
#include "platform/hash.h"
#include "platform/host.h"
#include "platform/host_text.h"

// A string shorter than the prefix compares unequal, so no length check is needed.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

const LongOption* find_long_option(const std::string& upper) {
    for (const LongOption& option : long_options()) {
        const std::string_view name = option.name;
        // Keeps upper[i] below within the word.
        if (upper.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = upper[i] == upcase_char(name[i]);
        if (!same) continue;
        if (upper.size() == name.size()) return &option;
        // "--CODEPAGE=850" has its "=" at index 10, right after the name. "--JSON=1" matches
        // nothing because --json takes no value.
        if (!option.value.empty() && upper[name.size()] == '=') return &option;
    }
    return nullptr;
}

namespace {

// "sha256,md5": each digest once, in the order first given.
std::vector<HashAlgorithm> read_hash_list(const std::string& value) {
    std::vector<HashAlgorithm> list;
    std::size_t from = 0;
    // For "sha256,md5" the comma at 6 moves `from` to 7, and the next pass finds no comma and
    // returns. After a trailing comma the last name is empty.
    for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string name = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::optional<HashAlgorithm> a = hash_by_name(name);
        if (!a && name.empty()) fatal_error(1, "--hash needs a digest name (sha256, sha1, md5)\n");
        if (!a) fatal_error(1, "unknown digest %s in --hash (known: sha256 sha1 md5)\n", printable(name).c_str());
        // Reached only with a known digest, since both errors above throw.
        if (std::find(list.begin(), list.end(), *a) == list.end()) list.push_back(*a);
        if (comma == std::string::npos) return list;
        from = comma + 1;
    }
}

}  // namespace

void take_run_options(std::vector<std::string>& args, RunOptions& options) {
    std::vector<std::string> rest;
    for (std::string& a : args) {
        // Matching uses an upper-cased copy, and values are cut from the word as typed.
        std::string upper = a;
        upcase_string(upper);
        const LongOption* option = find_long_option(upper);
        if (option && option->name == "--codepage") {
            // The match guarantees that "=" follows the name, so "--codepage=850" yields "850". A
            // bare "--codepage" stores an empty string, which still counts as asked for and is
            // refused later.
            options.code_page = a.size() > option->name.size() ? a.substr(option->name.size() + 1) : "";
        } else if (option && option->name == "--long-names") {
            options.long_names = true;
        } else if (option && option->name == "--deleted") {
            options.deleted = true;
        } else if (option && option->name == "--image-dirs") {
            options.image_dirs = true;
        } else if (option && option->name == "--json") {
            options.json = true;
        } else if (option && option->name == "--hash") {
            // A repeated --hash replaces the earlier list instead of adding to it.
            options.hashes = read_hash_list(a.size() > option->name.size() ? a.substr(option->name.size() + 1) : "");
        } else if (option && option->name == "--to") {
            options.inject_to = a.size() > option->name.size() ? a.substr(option->name.size() + 1) : "";
        } else if (option && option->name == "--recursive") {
            options.recursive = true;
        } else {
            // --help and --version are in the table too but have no branch here, so they stay
            // among the words.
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
        // The directory stays empty, so path(0) gives the name unchanged.
        images.names.add(image_name);
        return images;
    }
    images.directory = directory_part(image_name);
    images.names = host_search_files(image_name);
    // With need_a_file false, a search that matched only directories passes and yields zero
    // images.
    if ((images.names.size() == 0 && !images.names.matched_directory) || (need_a_file && images.names.size() == 0))
        fatal_error(1, "no file.\n");
    return images;
}

namespace {

// A decimal number of at most five digits, else -1.
int code_page_number(const std::string& value) {
    // Five digits at most keep atoi within int, and the digit test refuses signs and blanks.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(value.c_str());
}

std::string known_list() {
    std::string list;
    for (const int n : known_code_pages()) list += (list.empty() ? "" : " ") + std::to_string(n);
    return list;
}

void select_or_fail(const std::string& value, const char* where) {
    const int number = code_page_number(value);
    // select_code_page both tests the number and makes the choice; the -1 of a malformed value
    // never reaches it.
    if (number >= 0 && select_code_page(number)) return;
    fatal_error(1, "unknown code page %s%s (known: %s)\n", printable(value).c_str(), where, known_list().c_str());
}

}  // namespace

void apply_code_page(const std::optional<std::string>& asked) {
    show_name_characters = host_shows_characters();
    // Presence decides, not content: an empty --codepage fails here and does not fall back to the
    // environment.
    if (asked) {
        select_or_fail(*asked, "");
        return;
    }
    const char* variable = std::getenv("KELVANE_CODEPAGE");
    // A variable that is set but empty counts as not set.
    if (variable && *variable) {
        select_or_fail(variable, " in KELVANE_CODEPAGE");
        return;
    }
    // The user did not choose the host's default, so an unknown one falls back to 437 without an
    // error.
    if (!select_code_page(host_default_code_page())) select_code_page(437);
}
