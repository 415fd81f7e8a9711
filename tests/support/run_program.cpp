#include "support/run_program.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void drain(int out_fd, int err_fd, int in_fd, const std::string& input, ProgramResult& result)
{
    size_t written = 0;
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_fd >= 0) { idx_out = n; fds[n++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { idx_err = n; fds[n++] = {err_fd, POLLIN, 0}; }
        if (in_fd >= 0) { idx_in = n; fds[n++] = {in_fd, POLLOUT, 0}; }
        if (poll(fds, n, 30000) <= 0)
            break;
        char buf[4096];
        auto take = [&](int& fd, int idx, std::string& to) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                to.append(buf, static_cast<size_t>(got));
            else {
                close(fd);
                fd = -1;
            }
        };
        take(out_fd, idx_out, result.out);
        take(err_fd, idx_err, result.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (in_fd >= 0) close(in_fd);
}

} // namespace

ProgramResult run_program(const ProgramRun& run)
{
    ProgramResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // The program starts as a shell would start it: SIGPIPE, which this
        // process ignores to outlive a program that stops reading, is back
        // to its default.
        signal(SIGPIPE, SIG_DFL);
        if (run.no_stdin) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        } else {
            dup2(in_pipe[0], 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
            _exit(126);
        for (const auto& name : run.unset_env)
            unsetenv(name.c_str());
        for (const auto& [name, value] : run.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string argv0 = run.argv0.empty() ? run.program : run.argv0;
        argv.push_back(argv0.data());
        std::vector<std::string> args = run.args;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(run.program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    drain(out_pipe[0], err_pipe[0], run.no_stdin ? -1 : in_pipe[1], run.input, result);
    if (run.no_stdin)
        close(in_pipe[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
