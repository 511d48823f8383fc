// 8.3 wildcard patterns that limit listing and extraction to some files.
#pragma once

#include <vector>

#include "base/run_options.h"
#include "extract/entry.h"

// The argument is upper-cased host text; it is matched in the code page.
NamePattern make_pattern(const char* argument);
// True when the entry's name matches a pattern, or there is none. Every
// pattern that matches is marked in `selected` (one flag a pattern).
bool matches_patterns(const std::vector<NamePattern>& patterns, const EntryInfo& entry, std::vector<bool>& selected);
