// Settings of one run that every layer reads: taken from the command line.
#pragma once

// 1 list, 2 extract, 3 extract with pathnames.
extern int run_mode;
// --long-names: names are listed, extracted and injected under their VFAT long names.
extern bool long_names;
extern bool ask_before_overwrite;

void reset_run_settings();
