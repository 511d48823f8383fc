// 8.3 wildcard patterns that limit listing and extraction to some files.
#pragma once

#include <vector>

#include "extract/entry.h"

struct NamePattern {
    char name[9];  // 8 pattern characters: equal, blank for a shorter name, "?" for any
    char ext[4];
    bool selected = false;  // whether it has matched a file of the run, by either name
};

// The list grows with the command line; any number of patterns is kept.
extern std::vector<NamePattern> name_patterns;

void clear_patterns();
// The argument is upper-cased host text; it is matched in the code page.
void add_pattern(const char* argument);
// 1 when the entry's name matches a pattern, or there is none. Every pattern
// that matches is marked selected.
int matches_patterns(EntryInfo entry);
