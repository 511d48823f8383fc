// The DOS code page in which a run reads and writes the names in images,
// the UTF-8 of the text that comes from the host, and the names and labels
// of an image as the user sees them. The tables are the build host's
// converter's, made into the program when it is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The code pages the program knows: the single-byte DOS code pages whose
// lower half is ASCII, in ascending order.
const std::vector<int>& known_code_pages();

// Makes `number` the code page of the run. False, changing nothing, for a
// page the program does not know. A page the host has no converter for
// keeps only its ASCII half.
bool select_code_page(int number);
// Back to no page selected and names shown as stored, as a run starts.
void reset_code_page_selection();
// The selected page; until one is selected, the host's default (437 where
// the program does not know that one).
int current_code_page();

// The character of a stored byte: the byte itself below 0x80, 0 for a byte
// the page leaves undefined or makes a control character.
char32_t code_page_char(unsigned char byte);
// The byte that holds a character above ASCII in the page; 0 when it has none.
unsigned char code_page_byte(char32_t c);
// A byte upper-cased as DOS does it in the page: a to z, every letter above
// ASCII whose upper-case form is in the page too (é becomes É in 437), and
// one whose upper-case form the page lacks to that form's plain ASCII
// capital (á becomes A and ÿ becomes Y in 437, which has no Á or Ÿ).
unsigned char code_page_upper(unsigned char byte);

// The well-formed UTF-8 sequence that starts at text[i]: its length, with its
// value in `out`; 0 when the byte at i starts none.
std::size_t utf8_decode_one(std::string_view text, std::size_t i, char32_t* out);
// Strict UTF-8: false for overlong forms, surrogates, values past U+10FFFF
// and cut sequences.
bool utf8_decode(std::string_view text, std::u32string& out);
void utf8_append(std::string& out, char32_t c);

// Stored bytes as UTF-8: bytes below 0x80 as they are, every other byte as
// its character, or `undefined` where the page has none.
std::string code_page_to_utf8(std::string_view stored, char undefined);

// UTF-8 text in the page: every character as its byte; a character the page
// lacks becomes `missing`, or keeps its UTF-8 bytes when `missing` is 0.
// False, leaving `out` alone, for text that is not valid UTF-8.
bool utf8_to_code_page(std::string_view text, std::string& out, char missing);

// Whether names and labels are shown as characters (UTF-8 in the program's
// output) rather than as their stored bytes: the output's, chosen with the
// run's code page.
extern bool show_name_characters;

// The characters of a stored name or label: bytes below 0x80 as they are,
// every other byte as its character in the page, 0 where the page has none.
// This is the one place names are read from the code page (counted).
std::u32string code_page_chars(std::string_view stored);
// Whether every byte of a stored name is printable ASCII (0x20 to 0x7E):
// every page reads such bytes as themselves and shows them as they are, so
// that each form of the name is its stored bytes and no table is needed.
// A true answer counts as the name's reading from the code page.
bool is_plain_ascii_name(std::string_view stored);
// How often a name was read (code_page_chars, or a plain ASCII name) in the
// whole process.
unsigned long code_page_reads();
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
// Ends an image's header line with its label, or "no label".
void print_label_line(const std::optional<std::string>& label);

// A name pattern from the command line in the code page, with letters above
// ASCII upper-cased as the code page does it. A pattern that is not UTF-8 is
// taken byte for byte, and so is a character the code page lacks.
std::string pattern_in_code_page(std::string_view argument);
