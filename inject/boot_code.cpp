/*
 * Defines the boot code array, with external linkage through the included header.
 */
#include "boot_code.h"
const std::uint8_t boot_code[boot_code_size] = {};
