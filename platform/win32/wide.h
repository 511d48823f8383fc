// UTF-8, the program's text, and UTF-16, the text of the wide interfaces
// of Windows.
#pragma once

#include <string>

std::wstring to_wide(const std::string& utf8);
std::string from_wide(const wchar_t* text);
