/*
 * Makes a randomly named directory and deletes it with its contents.
 */
#include "temp_dir.h"

#include <random>
#include <system_error>

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path = std::filesystem::temp_directory_path() / ("kelvane-test-" + std::to_string(rd()));
        // False means that the name already exists, so another number is drawn.
        if (std::filesystem::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's rights, without which the contents could not be
    // removed. Errors go to `ec`, since a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}
