// Runs a piece of a test in a forked child, for what must not touch the test
// process itself (resource limits, another process holding a file).
#pragma once

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a forked child and returns the child's exit status: what body
// returns, or what it passed to _exit; -1 when the fork failed or the child
// did not exit normally.
template <class Body>
int in_child(Body body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
