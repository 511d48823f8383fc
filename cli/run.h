// The process entry and the driver of the list and extract commands.
#pragma once

#include <string>

#include "base/run_settings.h"

// The whole program: its result is the exit code.
int kelvane_main(int argc, char** argv);

// Lists or extracts one image file. 1 when it was a disk image, else 0.
int process_image(const std::string& path);

void print_banner();
void print_usage();
