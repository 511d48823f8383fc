#include "base/run_settings.h"

int run_mode = 1;
bool long_names = false;
bool ask_before_overwrite = true;

void reset_run_settings() {
    run_mode = 1;
    long_names = false;
    ask_before_overwrite = true;
}
