// Matching a name against a search pattern as Windows does, for the host
// file search and for the long-name patterns alike: the text is bytes or
// characters, and `fold` makes two of them compare without regard to case.
#pragma once

#include <cstddef>

// The whole name against the pattern: "*" takes any run, "?" any one.
template <class Text, class Fold>
bool wildcard_match(const Text& pattern, const Text& name, Fold fold) {
    std::size_t p = 0, n = 0;
    std::size_t star = Text::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != Text::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// With the Windows habits of a search pattern: "X.*" also finds "X", and
// "X." finds only names without a dot.
template <class Text, class Fold>
bool windows_name_matches(const Text& pattern, const Text& name, Fold fold) {
    if (wildcard_match(pattern, name, fold)) return true;
    const std::size_t n = pattern.size();
    const bool no_dot = name.find('.') == Text::npos;
    if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' && no_dot)
        return wildcard_match(pattern.substr(0, n - 2), name, fold);
    if (n >= 1 && pattern[n - 1] == '.' && no_dot) return wildcard_match(pattern.substr(0, n - 1), name, fold);
    return false;
}
