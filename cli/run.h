// The process entry and the driver of the list and extract commands.
#pragma once

#include <string>

#include "base/run_settings.h"

// The whole program: its result is the exit code. Each call starts from the
// start state, so that it can run more than once in one process.
int kelvane_main(int argc, char** argv);

// Every module's state back to what a run starts from: run settings,
// regional settings, the open image and its buffers, the walk, the output
// directory, the patterns, the inject settings, the serial number generator
// and the counters of the tests.
void reset_program_state();

// Lists or extracts one image file. 1 when it was a disk image, else 0.
// `all_created`, where given, turns false when a file or directory of the
// image could not be created.
int process_image(const std::string& path, bool* all_created = nullptr);

void print_banner();
void print_usage();
// The options of two dashes, one a line, as --help prints them after the
// usage text.
void print_options();
