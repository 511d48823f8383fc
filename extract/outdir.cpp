#include "extract/outdir.h"

#include "platform/code_page.h"
#include "platform/host.h"

std::string output_path;
DirStack dir_stack;

namespace {

bool output_path_made = false;

}  // namespace

void set_output_path(const char* argument) {
    output_path = argument;
    if (!output_path.empty() && !host_is_separator(output_path.back()))
        output_path += host_path_separator;
}

void make_output_path() {
    if (output_path_made) return;
    output_path_made = true;
    // Whether it could be made shows when the first file below it cannot be
    // created.
    if (!output_path.empty()) host_make_directories(output_path);
}

std::string host_safe_name(const char* image_name) {
    // Host names are UTF-8; a byte that the code page leaves undefined
    // has no character to give.
    return host_safe_utf8_name(code_page_to_utf8(image_name, '_'));
}

std::string host_safe_utf8_name(std::string s) {
    if (s.empty() || s == ".") return "_";
    if (s == "..") return "__";
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || host_name_char_forbidden(u)) c = '_';
    }
    host_fit_name(s);
    return s;
}

void dir_stack_reset() {
    dir_stack.names.clear();
    dir_stack.created = 0;
    output_path_made = false;
}

void dir_stack_push(const char* full_name) { dir_stack_push_host_name(host_safe_name(full_name)); }

void dir_stack_push_host_name(const std::string& host_name) { dir_stack.names.push_back(host_name); }

void dir_stack_pop() {
    if (!dir_stack.names.empty()) dir_stack.names.pop_back();
    if (dir_stack.created > dir_stack.names.size()) dir_stack.created = dir_stack.names.size();
}

void make_pending_dirs() {
    make_output_path();
    if (dir_stack.created == dir_stack.names.size()) return;
    std::string path = output_path;
    for (std::size_t i = 0; i < dir_stack.names.size(); ++i) {
        if (i > 0) path += host_path_separator;
        path += dir_stack.names[i];
        if (i >= dir_stack.created) host_make_directory(path);
    }
    dir_stack.created = dir_stack.names.size();
}

std::string dir_stack_path() {
    std::string path = output_path;
    for (const std::string& name : dir_stack.names) {
        path += name;
        path += host_path_separator;
    }
    return path;
}

void reset_output_dir() {
    output_path.clear();
    dir_stack_reset();
}
