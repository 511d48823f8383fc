// The inject command for one image file.
#pragma once

#include <string>
#include <vector>

#include "new_image.h"

// Run settings of the inject command line.
extern std::vector<std::string> file_specs;
extern bool create_image;
extern DiskType selected_disk_type;
// No file specifications, no image to create.
void reset_inject_settings();

// Creates the blank image first when asked, injects every file that the file
// specifications match, stores the FATs and the root directory, and grows the
// image file to the volume's size (or, with truncate_image, to the next
// cylinder boundary). 1 when the image was processed to its end; 0 when it is
// no disk image or the host could not take the growth.
int inject_into_image(const std::string& image_path, bool truncate_image);
