/*
 * Sorts the merged output of fsck.fat into complaints line by line, while the exit code and
 * unfiltered text stay in the report.
 */
#include "fsck_report.h"

#include <sstream>

#include "run_program.h"

FsckReport fsck(const std::string& image) {
    const ProgramResult r = run_shell("fsck.fat -n " + sh_quote(image) + " 2>&1");
    FsckReport report{r.exit_code, {}, r.out};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged.") continue;
        // Both fragments must occur, so a complaint holding just one is kept.
        if (line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos) continue;
        report.complaints.push_back(line);
    }
    return report;
}
