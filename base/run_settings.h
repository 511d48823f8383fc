// Settings of one run that every layer reads: taken from the command line.
#pragma once

// 1 list, 2 extract, 3 extract with pathnames.
extern int run_mode;
extern bool ask_before_overwrite;
