// What the fuzz targets share: a scratch directory of the process's own, and
// the program's entry point called in this process with its output silenced.
// Each target defines fuzz_target_init (once, before the first input) and
// LLVMFuzzerTestOneInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fresh directory for this process under KELVANE_FUZZ_SCRATCH, else
// /dev/shm, else the temporary directory; removed when the process ends.
const std::string& scratch_dir();
// A path inside it.
std::string scratch_path(const std::string& name);
// Everything in it removed, the directory itself kept.
void clear_scratch();
void write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size);
void write_scratch_file(const std::string& name, const std::vector<std::uint8_t>& bytes);
// What a scratch file holds; empty where it is missing.
std::vector<std::uint8_t> read_scratch_file(const std::string& name);

// kelvane_main with these arguments (the program name is put in front).
int run_kelvane(const std::vector<std::string>& args);
// The same, with what the program writes to its error stream kept and
// returned, and standard input read from `input` (empty: from /dev/null).
std::string run_kelvane_keeping_errors(const std::vector<std::string>& args, const std::string& input = "");

// The same, with the exit status and both output streams kept.
struct CapturedRun {
    int status = 0;
    std::string output;
    std::string errors;
};
CapturedRun run_kelvane_captured(const std::vector<std::string>& args);

// The checks of what a run made, beyond what the sanitizers see. Each failed
// check is said on the fuzzer's error stream and aborts, so that libFuzzer
// keeps the input.
[[noreturn]] void fuzz_check_failed(const std::string& what);
// Nothing stands in the scratch directory but `kept` names.
void check_nothing_outside(const std::vector<std::string>& kept);
// The errors of an extraction into an empty output directory that takes any
// name name no file or directory that could not be created: every name in it
// is one the program made.
void check_extraction_errors(const std::string& errors);

// Defined by each target.
void fuzz_target_init();
