// UTF-8, the program's text, and UTF-16, the text of the wide interfaces
// of Windows.
#pragma once

#include <string>

std::wstring to_wide(const std::string& utf8);
std::string from_wide(const wchar_t* text);
// A path for the wide file interfaces: as it is while it is short, and in
// the \\?\ form, absolute, once it could pass what the plain form takes.
std::wstring to_wide_path(const std::string& utf8);
