// Injecting one host file into the root directory and the FAT of the open image.
#pragma once

#include <cstdint>
#include <string>

#include "host_search.h"

// The 11-byte blank-padded name of a directory entry, from the 8.3 name.
void make_fat_name(std::uint8_t* dest, const FindRecord& record);
// Name, attribute, time, date and size of an entry; the rest stays as it was.
void fill_dir_entry(std::uint8_t* entry, const FindRecord& record);

// Adds the file to the root directory and allocates its chain first-fit,
// writing its data at once. The FAT and the root directory change only in
// memory. Nonzero when the file was injected; 0 when it does not fit, its name
// is present or no root entry is free (nothing changed, nothing printed).
int inject_file(const FindRecord& record, const std::string& spec_dir);
