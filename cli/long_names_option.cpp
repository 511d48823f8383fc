/*
 * Tests upper-cased copies of the words, so those that stay keep their typed case and order.
 */
#include "cli/long_names_option.h"

#include <algorithm>

#include "base/text.h"

bool take_out_long_names(std::vector<std::string>& args) {
    const auto is_option = [](std::string arg) {
        upcase_string(arg);
        return arg == "--LONG-NAMES";
    };
    const auto kept_end = std::remove_if(args.begin(), args.end(), is_option);
    // Read before the erase, which invalidates kept_end.
    const bool found = kept_end != args.end();
    args.erase(kept_end, args.end());
    return found;
}
