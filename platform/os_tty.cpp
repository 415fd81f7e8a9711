#include "platform/os_tty.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's mode before echo_off, kept where a signal handler can
// reach it. One prompt reads at a time (the programs are single-threaded).
struct SavedTerminal {
    volatile sig_atomic_t active = 0;
    int fd = -1;
    struct termios mode {};
};
SavedTerminal g_saved;

// SIGPIPE: a pipeline reader of the output that quits while the prompt shows.
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr size_t kGuardedCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];
struct sigaction g_previous[kGuardedCount];
// A signal the process ignores is left alone: it ends nothing, so catching
// it would only put echo back in the middle of the password.
volatile sig_atomic_t g_guarded[kGuardedCount];

void put_previous_handlers()
{
    for (size_t i = 0; i < kGuardedCount; ++i) {
        if (g_guarded[i])
            sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
        g_guarded[i] = 0;
    }
}

// Restores the terminal, then lets the signal do what it did before.
void on_signal(int sig)
{
    int saved_errno = errno;
    if (g_saved.active) {
        tcsetattr(g_saved.fd, TCSANOW, &g_saved.mode);
        g_saved.active = 0;
    }
    put_previous_handlers();
    raise(sig);
    errno = saved_errno;
}

int open_input(bool* terminal)
{
    *terminal = false;
    if (isatty(STDIN_FILENO)) {
        int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            *terminal = true;
            return fd;
        }
        // A terminal that is not our controlling one: read it directly.
        *terminal = true;
        return STDIN_FILENO;
    }
    if (fcntl(STDIN_FILENO, F_GETFD) < 0)
        return -1;
    return STDIN_FILENO;
}

bool echo_off(int handle)
{
    struct termios mode;
    if (tcgetattr(handle, &mode) != 0)
        return false;
    g_saved.fd = handle;
    g_saved.mode = mode;

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : kGuardedSignals)
        sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < kGuardedCount; ++i) {
        g_guarded[i] = 0;
        if (sigaction(kGuardedSignals[i], nullptr, &g_previous[i]) != 0 ||
            g_previous[i].sa_handler == SIG_IGN)
            continue;
        g_guarded[i] = 1;
        sigaction(kGuardedSignals[i], &action, nullptr);
    }
    g_saved.active = 1;

    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(handle, TCSAFLUSH, &mode) != 0) {
        g_saved.active = 0;
        put_previous_handlers();
        return false;
    }
    return true;
}

void echo_restore(int handle)
{
    if (!g_saved.active || g_saved.fd != handle)
        return;
    // TCSANOW: an answer typed ahead for a next prompt is kept.
    tcsetattr(handle, TCSANOW, &g_saved.mode);
    g_saved.active = 0;
    put_previous_handlers();
}

int read_key(int handle)
{
    for (;;) {
        unsigned char c;
        ssize_t n = ::read(handle, &c, 1);
        if (n == 1)
            return c;
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EIO ? -1 : -2;   // EIO: the terminal hung up
    }
}

void close_input(int handle)
{
    if (handle > STDERR_FILENO)
        ::close(handle);
}

} // namespace

TtyCalls default_tty_calls()
{
    return TtyCalls{open_input, echo_off, echo_restore, read_key, close_input};
}
