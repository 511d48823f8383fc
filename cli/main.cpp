#include "cli/run.h"

int main(int argc, char** argv) { return kelvane_main(argc, argv); }
