// The process entry and the driver of the list and extract commands.
#pragma once

#include <string>

// 1 list, 2 extract, 3 extract with pathnames.
extern int run_mode;
extern bool ask_before_overwrite;

// The whole program: its result is the exit code. Each call starts from the
// start state, so that it can run more than once in one process.
int kelvane_main(int argc, char** argv);

// Every module's state back to what a run starts from: run settings,
// regional settings, the open image and its buffers, the walk, the output
// directory, the patterns, the inject settings, the serial number generator
// and the counters of the tests.
void reset_program_state();
void reset_run_settings();

// Lists or extracts one image file. 1 when it was a disk image, else 0.
int process_image(const std::string& path);

// Ends an image's header line with its label, or "no label".
void print_label_line();
void print_banner();
void print_usage();
