// The process entry and the driver of the list and extract commands.
#pragma once

#include <string>

// 1 list, 2 extract, 3 extract with pathnames.
extern int run_mode;
// --long-names was given.
extern bool long_names;
extern bool ask_before_overwrite;

// The whole program: its result is the exit code.
int kelvane_main(int argc, char** argv);

// Lists or extracts one image file. 1 when it was a disk image, else 0.
int process_image(const std::string& path);

// Ends an image's header line with its label, or "no label".
void print_label_line();
void print_banner();
void print_usage();
