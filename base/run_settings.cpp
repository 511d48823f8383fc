/*
 * Holds the long-name switch as a global, off until set.
 */
#include "base/run_settings.h"

bool long_names = false;

void reset_run_settings() { long_names = false; }
