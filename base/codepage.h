// The run's code page from the command line or the environment, and the
// names and labels of an image as the user sees them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Selects the run's code page: the one --codepage asked for, else the one
// KELVANE_CODEPAGE names, else the host's default. A code page the program
// does not know ends the run with exit code 1. Also decides how names are
// shown.
void apply_code_page(const std::optional<std::string>& asked);

// Whether names and labels are shown as characters (UTF-8 in the program's
// output) rather than as their stored bytes. Set by apply_code_page.
extern bool show_name_characters;

// Back to the start of a run: no code page selected, names shown as stored.
void reset_code_page();

// The characters of a stored name or label: bytes below 0x80 as they are,
// every other byte as its character in the page, 0 where the page has none.
// This is the one place names are read from the code page (counted).
std::u32string code_page_chars(std::string_view stored);
// Such characters as UTF-8, `undefined` in place of each 0.
std::string chars_to_utf8(const std::u32string& chars, char undefined);
// The stored bytes as shown_name shows them, from their characters.
std::string shown_chars(std::string_view stored, const std::u32string& chars);

// A name or label from the image as it is shown: its stored bytes, or its
// characters; bytes below 0x20, 0x7F and bytes the code page leaves
// undefined are shown as "?" either way.
std::string shown_name(std::string_view stored);

// The shown name padded with blanks to `width` characters (not bytes), for
// the listing's column.
std::string shown_name_column(std::string_view stored, std::size_t width);

// Writes text that holds shown names or host paths to standard output.
void print_shown(std::string_view text);

// A name pattern from the command line in the code page, with letters above
// ASCII upper-cased as the code page does it. A pattern that is not UTF-8 is
// taken byte for byte, and so is a character the code page lacks.
std::string pattern_in_code_page(std::string_view argument);
