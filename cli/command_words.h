// What the two command lines share: the words that ask for help or start an
// option, and the expansion of the image argument.
#pragma once

#include <string>
#include <vector>

struct LongOption;

bool starts_with(const std::string& s, const char* prefix);

// The long option that an upper-cased word is: its name alone in any case,
// or, for one that takes a value, followed by "=" and the value. Null for any
// other word.
const LongOption* find_long_option(const std::string& upper);

// Takes the options of the form --codepage=N and --long-names (any case,
// anywhere on the command line) out of the arguments, so that nothing else
// reads them as option letters, a path or a pattern: the code page asked for
// goes to request_code_page, --long-names sets long_names.
void take_run_options(std::vector<std::string>& args);

// "HELP...", "/?..." and "?..." (upper-cased) ask for the usage text.
bool is_help_request(const std::string& upper);

// A word that starts with "-", or with "/" where the host takes it for an option.
bool is_option_word(const std::string& arg);

// The image files that the image argument names, each as its directory part
// followed by the host's name for it, in the order of the host search; host
// wildcards may stand in its last component. "no file." ends the run when the
// argument is empty or the search finds nothing, and also, with
// `need_a_file`, when every match is a directory.
std::vector<std::string> expand_image_argument(const std::string& image_spec, bool need_a_file);
