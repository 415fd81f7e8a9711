// Platform calls: entropy. Not built yet; the group is filled in with its issue.
#pragma once

struct EntropyCalls {
    int reserved_;
};

EntropyCalls default_entropy_calls();
