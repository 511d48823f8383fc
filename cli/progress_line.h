// The progress of a run over many images, on one line of standard error
// that is rewritten in place: only where standard error is a terminal, and
// only for runs of more than 20 images.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Runs of more images than this show the line.
inline constexpr std::size_t progress_line_min_images = 20;

class ProgressLine {
public:
    // Decides whether the line is shown, for a run of `total` images.
    void start(std::size_t total);
    // Before an image is read: where standard output is the same terminal,
    // what the image prints must not meet the line.
    void before_image();
    // `done` images of the total are done.
    void done(std::size_t done);
    // Takes the line away, if it is there.
    void clear();

private:
    bool shown_ = false;
    bool stdout_terminal_ = false;
    std::size_t total_ = 0;
    std::size_t width_ = 0;  // of the line on the terminal now; 0 when there is none
    std::chrono::steady_clock::time_point start_;
};
