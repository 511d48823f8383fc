// Unicode text as long names carry it: UTF-16 in the image's long-name
// entries, UTF-8 on the host and on the terminal. No code page is involved
// here; short names keep their own bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every sequence that is not well-formed UTF-8 (a stray continuation byte, a
// cut or overlong sequence, an encoded surrogate, a value past U+10FFFF)
// decodes as U+FFFD, one per offending byte, so that no input is lost silently
// and none can hide a character behind another.
std::u32string utf8_to_utf32(std::string_view s);
std::string utf32_to_utf8(std::u32string_view s);

// An unpaired surrogate decodes as U+FFFD.
std::u32string utf16_to_utf32(std::u16string_view s);
std::u16string utf32_to_utf16(std::u32string_view s);

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

// The characters of the text, each ill-formed byte counting as one, as a
// terminal shows them in a line of fixed columns.
std::size_t utf8_char_count(std::string_view s);

// The capital of a letter, for names compared without regard to case as
// Windows compares them: the host's one-to-one Unicode mapping, the same in
// every locale.
char32_t fold_case(char32_t c);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// Wildcard match of a whole UTF-8 name without regard to case: "*" any run of
// characters, "?" any one. With the habits of a Windows search: "*.*" matches
// every name, "X.*" also finds "X", and "X." finds only names without a dot.
bool wildcard_match_ignoring_case(std::string_view pattern, std::string_view name);
