// fsck.fat as an oracle: its report on an image, without its own header,
// summary and closing lines.
#pragma once

#include <string>
#include <vector>

struct FsckReport {
    int exit_code = -1;
    std::vector<std::string> complaints;
    std::string whole;
};

// fsck.fat -n on the image: nothing is changed.
FsckReport fsck(const std::string& image);
