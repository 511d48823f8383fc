// The process entry and the driver of the list and extract commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "extract/walk.h"

// The whole program: its result is the exit code. Each call builds what it
// needs from its arguments, so that it can run more than once in one process.
int kelvane_main(int argc, char** argv);

// Lists or extracts one image file. 1 when it was a disk image, else 0.
// `all_created`, where given, turns false when a file or directory of the
// image could not be created.
int process_image(const std::string& path, const RunOptions& options, RunProgress& progress,
                  bool* all_created = nullptr);

// A list or extract command line, once read; or the sign that the first word
// hands the whole line to the inject command.
struct ListCommand {
    std::string image_name;
    bool inject = false;
    bool truncate_image = false;
};

// A command line read whole: the run's options and its command, the words
// as the inject command reads them, or the exit code of a line that is
// answered (help, version, an unknown option) before any image is opened.
struct CommandLine {
    std::optional<int> exit_code;
    RunOptions options;
    ListCommand command;
    std::vector<std::string> typed;
};
CommandLine read_command_line(std::vector<std::string> typed);

// Option letters go to the run options; the first other argument is the
// image argument, a later one the output directory (before any pattern) or a
// name pattern. `upper` is the line upper-cased, `typed` as typed.
ListCommand read_list_command(const std::vector<std::string>& upper, const std::vector<std::string>& typed,
                              RunOptions& options);

void print_banner();
void print_usage();
// The options of two dashes, one a line, as --help prints them after the
// usage text.
void print_options();
