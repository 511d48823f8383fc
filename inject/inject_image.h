// The inject command for one image file.
#pragma once

#include <string>
#include <vector>

#include "inject/new_image.h"

class HostFolderSearch;

// Run settings of the inject command line.
extern std::vector<std::string> file_specs;
extern bool create_image;
extern DiskType selected_disk_type;
// No file names, no image to create.
void reset_inject_settings();

// Creates the blank image first when asked, injects every file that the file
// names match, grows the image file to the volume's size (or, with
// truncate_image, to the next cylinder boundary) and stores the FATs and the
// root directory. 1 when the image was processed to its end; 0 when it is no
// disk image; -1 when a host file was not stored or a file name found no
// file (each named on standard error, the others stored), or when the host
// could not take the growth: the image file is then cut back to where the
// injected files end, and the FATs and the root directory are stored with
// them. Ends the process with "Error in image
// file" when a file's data could not be written, after storing the files
// before it; the image file is cut back to where they end.
int inject_into_image(const std::string& image_path, bool truncate_image);
// The same for one image of a run, whose host folders `folders` reads once.
int inject_into_image(const std::string& image_path, bool truncate_image, HostFolderSearch& folders);
