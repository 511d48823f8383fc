/*
 * Makes host names from image names and creates output directories only once they are needed.
 * push() and pop() follow the walk through the image, and make_pending_dirs() makes the levels
 * still outstanding. names_ is the wanted path, created_ tells how many of its levels exist, and
 * open_ holds the open directories, starting with the output path and the image's folder, if any.
 */
#include "extract/outdir.h"

#include <utility>

#include "base/messages.h"
#include "base/text.h"
#include "extract/host_names.h"
#include "platform/code_page.h"
#include "platform/host.h"

std::string output_directory(const char* argument) {
    std::string path = argument;
    // An empty path stays empty: with a separator added it would name the root on a POSIX host.
    if (!path.empty() && !host_is_separator(path.back())) path += host_path_separator;
    return path;
}

std::string host_safe_name(const char* image_name) {
    // Host names are UTF-8; a byte that the code page leaves undefined
    // has no character to give.
    return host_safe_utf8_name(chars_to_utf8(code_page_chars(image_name), '_'));
}

std::string host_safe_utf8_name(std::string s) {
    // "." and ".." would lead to the directory itself or its parent, so they are replaced whole.
    if (s.empty() || s == ".") return "_";
    if (s == "..") return "__";
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || host_name_char_forbidden(u)) c = '_';
    }
    host_fit_name(s);
    return s;
}

OutputTree::OutputTree(std::string output_path) : output_path_(std::move(output_path)) {}

OutputTree::~OutputTree() {
    for (HostDir& dir : open_) host_close_directory(&dir);
}

// An empty stem means no folder for the image. `taken` is kept as a pointer and must live until
// the output path is made.
void OutputTree::set_image_folder(std::string stem, HostNames* taken) {
    folder_stem_ = std::move(stem);
    folders_taken_ = taken;
}

bool OutputTree::make_output_path() {
    // Tried once only: after a failure open_ is empty, so later calls return false without a
    // second message.
    if (output_path_made_) return !open_.empty();
    output_path_made_ = true;
    if (!output_path_.empty()) host_make_directories(output_path_);
    HostDir dir;
    if (!host_open_directory(output_path_, &dir)) {
        error_line("can't create directory %s\n", printable(output_path_).c_str());
        return false;
    }
    open_.push_back(dir);
    if (folder_stem_.empty()) return true;
    std::string folder = folder_stem_;
    // With the stem "disk", a second image gets "disk.2" and a third "disk.3".
    for (unsigned n = 2; folders_taken_->made_as("", folder, HostPathKind::directory); ++n)
        folder = folder_stem_ + "." + std::to_string(n);
    folders_taken_->made("", folder, HostPathKind::directory);
    const std::string shown = printable(output_path_ + folder);
    HostDir image_dir;
    if (!host_enter_directory(open_.back(), folder, &image_dir)) {
        error_line("can't create directory %s\n", shown.c_str());
        host_close_directory(&open_.back());
        open_.pop_back();
        return false;
    }
    open_.push_back(image_dir);
    output_path_ += folder;
    output_path_ += host_path_separator;
    return true;
}

void OutputTree::push(const char* full_name) { push_host_name(host_safe_name(full_name)); }

void OutputTree::push_host_name(const std::string& host_name, const std::string& shown) {
    names_.push_back(host_name);
    shown_.push_back(shown.empty() ? printable(host_name) : shown);
}

void OutputTree::pop() {
    if (!names_.empty()) {
        names_.pop_back();
        shown_.pop_back();
    }
    // The failed level is names_[created_]. With a/b/c failing at b, created_ is 1: popping c
    // keeps the failure, popping b clears it.
    if (created_ >= names_.size()) failed_ = false;
    // Only a level that was really made has an open directory to close.
    if (created_ > names_.size()) {
        created_ = names_.size();
        host_close_directory(&open_.back());
        open_.pop_back();
    }
}

bool OutputTree::make_pending_dirs() {
    if (!make_output_path() || failed_) return false;
    while (created_ < names_.size()) {
        HostDir dir;
        const HostDir& parent = open_.back();
        // A reference, since a "~N" form chosen below must also show in path().
        std::string& name = names_[created_];
        // A file of this image under the name: the directory goes beside it.
        if (!host_enter_directory(parent, name, &dir) &&
            !(made_.made_as(parent.path, name, HostPathKind::file) &&
              enter_directory_beside_file(parent, name, shown_[created_], &dir))) {
            failed_ = true;
            error_line("can't create directory %s\n", shown_[created_].c_str());
            return false;
        }
        made_.made(parent.path, name, HostPathKind::directory);
        open_.push_back(dir);
        ++created_;
    }
    return true;
}

// Includes levels not yet made, whose names may still change in make_pending_dirs().
std::string OutputTree::path() const {
    std::string path = output_path_;
    for (const std::string& name : names_) {
        path += name;
        path += host_path_separator;
    }
    return path;
}
