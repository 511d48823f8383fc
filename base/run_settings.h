// What the inject command reads of the run's settings until its own options
// carry it.
#pragma once

// --long-names: names are injected under their VFAT long names.
extern bool long_names;

void reset_run_settings();
