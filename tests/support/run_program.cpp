/*
 * Runs a child process with its three standard streams on pipes and collects what it prints and
 * how it ends. run_program forks; the child applies the directory, limits, user and environment
 * before exec, while the parent feeds input and drains both outputs in one poll loop until they
 * close or the time is up, then reaps the child. run_shell and have_tool are thin layers over it,
 * and sh_quote makes words for their command lines.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

ProgramResult run_program(const ProgramRun& run) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep the write end of its own input pipe, or it would never see the
        // end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // _exit skips the exit handlers and stdio buffers copied from the test process. Setup
        // failures show as exit codes: 126 for the directory, 125 for a limit or user, 127 for a
        // failed exec.
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
        if (run.file_size_limit) {
            const rlimit limit{run.file_size_limit, run.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
            signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
        }
        if (run.user_id >= 0) {
            const auto id = static_cast<uid_t>(run.user_id);
            // The user id goes last: once it is given up, the process may no longer change its
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
        }
        // putenv keeps the pointer instead of copying; the strings in the child's copy of `run`
        // last until exec.
        for (const std::string& e : run.env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    // With its own copies of the write ends open, the parent would never read an end of file from
    // the outputs.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A program that exits without reading its input then makes write fail with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a long input could deadlock: the child waits for its full output pipe to
    // be drained while the parent waits in write.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    ProgramResult result;
    // Descriptors in the poll set; a closed one is -1, which poll passes over.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    std::size_t written = 0;
    if (run.input.empty()) {
        close(fds[2].fd);
        fds[2].fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
    bool killed = false;
    std::chrono::steady_clock::time_point deadline_after_kill;
    // Only the two outputs keep the loop going; input that the program never reads does not.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
            deadline_after_kill = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        // A process the program started may hold the pipes open after the
        // program itself was killed; what it writes then is not waited for.
        if (killed && std::chrono::steady_clock::now() > deadline_after_kill) break;
        // Past the deadline poll wakes at least every 100 ms, so that the two-second grace period
        // above is checked.
        if (poll(fds, 3, left > 0 ? static_cast<int>(left) : 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents) {
            const ssize_t put = write(fds[2].fd, run.input.data() + written, run.input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            // EAGAIN and EINTR leave the rest for the next round; another error, such as EPIPE,
            // gives up the remaining input.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProgramResult run_shell(const std::string& command) {
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", command};
    run.timeout_seconds = 300;
    return run_program(run);
}

bool have_tool(const std::string& name) {
    return run_shell("command -v '" + name + "' >/dev/null 2>&1").exit_code == 0;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
