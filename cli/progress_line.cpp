/*
 * Rewrites one line on standard error by returning to its start, with width_ remembering how many
 * columns must be blanked. start has to come first, since it decides whether the line shows at
 * all; then before_image and done surround each image, and clear removes the line at the end.
 */
#include "cli/progress_line.h"

#include <cstdio>

#include "platform/host.h"
#include "platform/host_text.h"

void ProgressLine::start(std::size_t total) {
    total_ = total;
    // A run of 20 images shows no line, one of 21 does.
    shown_ = total > progress_line_min_images && host_is_terminal(stderr);
    stdout_terminal_ = shown_ && host_is_terminal(stdout);
    start_ = std::chrono::steady_clock::now();
    width_ = 0;
}

void ProgressLine::before_image() {
    // With standard output sent elsewhere, the line can stay while an image is read.
    if (stdout_terminal_) clear();
}

void ProgressLine::done(std::size_t done) {
    if (!shown_) return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    char text[96];
    // 125 seconds read as "2:05".
    const int n = std::snprintf(text, sizeof text, "%zu/%zu images, %lld:%02lld elapsed", done, total_,
                                static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    if (n <= 0) return;
    std::string line = "\r";
    line.append(text, static_cast<std::size_t>(n));
    // Blanks over what a longer line before left.
    if (width_ > static_cast<std::size_t>(n)) line.append(width_ - static_cast<std::size_t>(n), ' ');
    std::fflush(stdout);
    host_write_text(stderr, line, false);
    std::fflush(stderr);
    width_ = static_cast<std::size_t>(n);
}

void ProgressLine::clear() {
    // Zero also covers a line that was never shown, so repeated calls write nothing.
    if (width_ == 0) return;
    std::string line = "\r";
    line.append(width_, ' ');
    line += '\r';
    host_write_text(stderr, line, false);
    std::fflush(stderr);
    width_ = 0;
}
