#include "support/pty_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

PtyResult run_on_pty(const PtyRun& run)
{
    PtyResult result;
    int master = -1;
    struct termios mode {};
    cfmakeraw(&mode);
    // A console as a user has it: line mode, echo, signals from Ctrl-C.
    mode.c_iflag = ICRNL;
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK;
    mode.c_cflag = CS8 | CREAD;
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VEOF] = 4;
    mode.c_cc[VERASE] = 127;
    mode.c_cc[VMIN] = 1;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    pid_t pid = forkpty(&master, nullptr, &mode, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0) {
        // Signals start at their defaults, as from a login shell, whatever
        // this test process has ignored (run_program ignores SIGPIPE).
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            signal(sig, SIG_DFL);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
            _exit(126);
        for (const auto& [name, value] : run.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words;
        words.push_back(run.argv0.empty() ? run.program : run.argv0);
        for (const auto& a : run.args)
            words.push_back(a);
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(run.program.c_str(), argv.data());
        _exit(127);
    }

    size_t matched_to = 0;
    int idle_polls = 0;
    int status = 0;
    bool reaped = false;
    for (;;) {
        // Type every answer whose prompt has appeared.
        while (result.steps_done < run.script.size()) {
            const PtyStep& step = run.script[result.steps_done];
            size_t at = result.output.find(step.expect, matched_to);
            if (at == std::string::npos)
                break;
            matched_to = at + step.expect.size();
            write_all(master, step.type);
            if (step.signal != 0)
                kill(pid, step.signal);
            ++result.steps_done;
        }
        pollfd pfd{master, POLLIN, 0};
        int ready = poll(&pfd, 1, 100);
        if (ready > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                idle_polls = 0;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;   // EIO: the program closed the terminal (it ended)
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            // Take what is still buffered.
            char buf[4096];
            pollfd last{master, POLLIN, 0};
            while (poll(&last, 1, 0) > 0) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                result.output.append(buf, static_cast<size_t>(n));
            }
            break;
        }
        if (++idle_polls > run.stall_seconds * 10) {
            result.stalled = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    if (!reaped)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // The mode the program left on its terminal: the slave side's own
    // settings (the master side keeps separate ones).
    struct termios after {};
    int slave = -1;
    if (const char* name = ptsname(master))
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0 && tcgetattr(slave, &after) == 0) {
        result.echo_after = (after.c_lflag & ECHO) != 0;
        result.canonical_after = (after.c_lflag & ICANON) != 0;
    }
    if (slave >= 0)
        close(slave);
    close(master);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
