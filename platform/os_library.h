// Platform calls: library. Not built yet; the group is filled in with its issue.
#pragma once

struct LibraryCalls {
    int reserved_;
};

LibraryCalls default_library_calls();
