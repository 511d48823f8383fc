#include "base/run_settings.h"

int run_mode = 1;
bool long_names = false;
bool ask_before_overwrite = true;
