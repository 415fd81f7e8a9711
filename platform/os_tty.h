// Platform calls: console input without echo (in place of the C runtime's
// _getch). The password prompt reads one key code at a time through these.
//
// Input comes from the controlling terminal (/dev/tty) when standard input
// is a terminal, with echo and line mode off while the prompt reads; when
// standard input is not a terminal (a pipe, a file) the bytes come from
// standard input as they are, so a script can pipe the answers in.
#pragma once

struct TtyCalls {
    // Opens the input of the prompt: a handle of 0 or above, and *terminal
    // tells whether it is a terminal; -1 when there is no input at all.
    int (*open_input)(bool* terminal);
    // Turns echo and line mode off on a terminal handle and arranges that
    // SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE put the terminal back
    // before they take effect; one the process ignores is left ignored and
    // changes nothing. False when the terminal refuses the change.
    bool (*echo_off)(int handle);
    // Puts the terminal back as echo_off found it and removes the signal
    // arrangements. Harmless when echo_off did not succeed.
    void (*echo_restore)(int handle);
    // The next byte: 0..255; -1 at the end of the input; -2 on a read error.
    int (*read_key)(int handle);
    // Releases a handle from open_input (standard input itself stays open).
    void (*close_input)(int handle);
};

TtyCalls default_tty_calls();
