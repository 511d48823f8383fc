// 8.3 names for host files, made the way Windows makes them: on POSIX for
// every host name, on Windows for a name the volume keeps no alias for. A file
// injected from a POSIX host gets the name it would get on Windows. Host names
// are UTF-8; the 8.3 names are in the run's code page, where a character the
// page lacks makes a name invalid and stands as "_" in its alias. A host name
// that is not UTF-8 has each of its bytes above 0x7F taken that way.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Whether a host name already is a valid short name: one to eight characters,
// optionally a dot and one to three more, each one a FAT short name allows
// (letters in either case, every character of the code page above ASCII).
bool is_valid_short_name(const std::string& host_name);

// A short name the host gives (or a valid host name) in the code page,
// upper-cased, with "_" for a character the page lacks.
std::string short_name_in_code_page(const std::string& host_short_name);

// The 8.3 names of all entries of one directory, given in search order: a
// valid short name upper-cased, any other name a NAME~N.EXT alias whose N is
// the smallest that no other entry of the directory takes.
std::vector<std::string> make_short_names(const std::vector<std::string>& host_names);

// The first NAME~N.EXT alias of a host name, in the code page, N counting
// from 1, that `is_taken` leaves free: the rule of make_short_names for one
// name, against names from elsewhere (those already in an image's directory).
std::string tailed_alias(const std::string& host_name, const std::function<bool(const std::string&)>& is_taken);
