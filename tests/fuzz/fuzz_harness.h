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

// kelvane_main with these arguments (the program name is put in front).
int run_kelvane(const std::vector<std::string>& args);

// Defined by each target.
void fuzz_target_init();
