// What the two command lines share: the words that ask for help or start an
// option, and the expansion of the image argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct LongOption;
#include "base/run_options.h"
#include "platform/host.h"

bool starts_with(const std::string& s, const char* prefix);

// The long option that an upper-cased word is: its name alone in any case,
// or, for one that takes a value, followed by "=" and the value. Null for any
// other word.
const LongOption* find_long_option(const std::string& upper);

// Takes the options of the form --codepage=N and --long-names (any case,
// anywhere on the command line) out of the arguments, so that nothing else
// reads them as option letters, a path or a pattern: the last code page asked
// for and --long-names go to `options`.
void take_run_options(std::vector<std::string>& args, RunOptions& options);

// Selects the run's code page: the one --codepage asked for, else the one
// KELVANE_CODEPAGE names, else the host's default. A code page the program
// does not know ends the run with exit code 1. Also decides how names are
// shown.
void apply_code_page(const std::optional<std::string>& asked);

// "HELP...", "/?..." and "?..." (upper-cased) ask for the usage text.
bool is_help_request(const std::string& upper);

// A word that starts with "-", or with "/" where the host takes it for an option.
bool is_option_word(const std::string& arg);

// The image files that the image argument names, each as its directory part
// followed by the host's name for it, in the order of the host search; host
// wildcards may stand in its last component. "no file." ends the run when the
// argument is empty or the search finds nothing, and also, with
// `need_a_file`, when every match is a directory.
// The images are named as the run goes, from a compact list of names.
struct ImageArgument {
    std::string directory;  // what comes before each name
    HostNameList names;
    std::size_t size() const { return names.size(); }
    std::string path(std::size_t i) const { return directory + std::string(names.name(i)); }
};
ImageArgument expand_image_argument(const std::string& image_name, bool need_a_file);
