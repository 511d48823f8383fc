// The lines of the list command's text output, as the end-to-end tests read
// them back.
#pragma once

#include <string>
#include <vector>

struct ListedLine {
    std::string path;  // "\" written "/"
    bool deleted = false;
    std::string line;
};

// The lines of a listing: each ends in the size (or <REP>), the date, the
// time and, for a deleted entry, the mark; the path is what stands before.
std::vector<ListedLine> listing_of(const std::string& out);
// Their paths, in order.
std::vector<std::string> listed_paths(const std::string& out);
// The line of totals ("N bytes in M files, ..."); empty when there is none.
std::string summary_of(const std::string& out);
