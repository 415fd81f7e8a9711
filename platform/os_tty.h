// Platform calls: tty. Not built yet; the group is filled in with its issue.
#pragma once

struct TtyCalls {
    int reserved_;
};

TtyCalls default_tty_calls();
