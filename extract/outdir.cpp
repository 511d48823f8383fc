#include "extract/outdir.h"

#include "base/messages.h"
#include "base/text.h"
#include "extract/host_names.h"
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

bool make_output_path() {
    if (output_path_made) return !dir_stack.open.empty();
    output_path_made = true;
    if (!output_path.empty()) host_make_directories(output_path);
    HostDir dir;
    if (!host_open_directory(output_path, &dir)) {
        error_line("can't create directory %s\n", printable(output_path).c_str());
        return false;
    }
    dir_stack.open.push_back(dir);
    return true;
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
    for (HostDir& dir : dir_stack.open) host_close_directory(&dir);
    dir_stack = DirStack{};
    output_path_made = false;
}

void dir_stack_push(const char* full_name) { dir_stack_push_host_name(host_safe_name(full_name)); }

void dir_stack_push_host_name(const std::string& host_name, const std::string& shown) {
    dir_stack.names.push_back(host_name);
    dir_stack.shown.push_back(shown.empty() ? printable(host_name) : shown);
}

void dir_stack_pop() {
    if (!dir_stack.names.empty()) {
        dir_stack.names.pop_back();
        dir_stack.shown.pop_back();
    }
    if (dir_stack.created >= dir_stack.names.size()) dir_stack.failed = false;
    if (dir_stack.created > dir_stack.names.size()) {
        dir_stack.created = dir_stack.names.size();
        host_close_directory(&dir_stack.open.back());
        dir_stack.open.pop_back();
    }
}

bool make_pending_dirs() {
    if (!make_output_path() || dir_stack.failed) return false;
    while (dir_stack.created < dir_stack.names.size()) {
        HostDir dir;
        const HostDir& parent = dir_stack.open.back();
        std::string& name = dir_stack.names[dir_stack.created];
        // A file of this image under the name: the directory goes beside it.
        if (!host_enter_directory(parent, name, &dir) &&
            !(dir_stack.made.made_as(parent.path, name, HostPathKind::file) &&
              enter_directory_beside_file(parent, name, dir_stack.shown[dir_stack.created], &dir))) {
            dir_stack.failed = true;
            error_line("can't create directory %s\n", dir_stack.shown[dir_stack.created].c_str());
            return false;
        }
        dir_stack.made.made(parent.path, name, HostPathKind::directory);
        dir_stack.open.push_back(dir);
        ++dir_stack.created;
    }
    return true;
}

const HostDir& dir_stack_top() { return dir_stack.open.back(); }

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
