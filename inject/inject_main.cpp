#include "inject_main.h"

#include "messages.h"

int inject_main(const std::vector<std::string>&, bool) {
    fatal_error(1, "inject command not available in this build\n");
}
