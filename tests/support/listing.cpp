/*
 * Turns the printed text of a list run back into data. listing_of goes through the lines with one
 * flag: an "image file : " line sets it and the line of totals clears it, so text outside a
 * listing is skipped and several listings end up in one vector. listed_paths builds on listing_of,
 * while summary_of searches the raw text itself and returns the first totals line.
 */
#include "listing.h"

#include <algorithm>
#include <sstream>

namespace {

constexpr char deleted_mark[] = "<DEL>";

}  // namespace

std::vector<ListedLine> listing_of(const std::string& out) {
    std::vector<ListedLine> lines;
    std::istringstream in(out);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("image file : ", 0) == 0) {
            listing = true;
            continue;
        }
        if (!listing || line.empty()) continue;
        if (line.find(" bytes in ") != std::string::npos && line.find(" files, ") != std::string::npos) {
            listing = false;
            continue;
        }
        ListedLine l;
        l.line = line;
        std::size_t end = line.size();
        if (line.ends_with(deleted_mark)) {
            l.deleted = true;
            // sizeof counts the closing NUL too, so 6 - 1 = 5 characters come off.
            end -= sizeof deleted_mark - 1;
        }
        // Size, date and time are taken off from the right, because the path itself may contain
        // blanks: "MY FILE 12 03.15.94 14:05" leaves "MY FILE".
        for (int field = 0; field < 3; ++field) {
            while (end > 0 && line[end - 1] == ' ') --end;
            while (end > 0 && line[end - 1] != ' ') --end;
        }
        while (end > 0 && line[end - 1] == ' ') --end;
        l.path = line.substr(0, end);
        std::replace(l.path.begin(), l.path.end(), '\\', '/');
        lines.push_back(l);
    }
    return lines;
}

std::vector<std::string> listed_paths(const std::string& out) {
    std::vector<std::string> paths;
    for (const ListedLine& l : listing_of(out)) paths.push_back(l.path);
    return paths;
}

std::string summary_of(const std::string& out) {
    const std::size_t at = out.find(" bytes in ");
    if (at == std::string::npos) return "";
    // When the totals stand on the first line, rfind gives npos, and adding 1 wraps it to 0, the
    // start of the text.
    const std::size_t from = out.rfind('\n', at) + 1;
    return out.substr(from, out.find('\n', at) - from);
}
