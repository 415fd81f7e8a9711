// Platform calls: protect. Not built yet; the group is filled in with its issue.
#pragma once

struct ProtectCalls {
    int reserved_;
};

ProtectCalls default_protect_calls();
