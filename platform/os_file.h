// Platform calls: file. Not built yet; the group is filled in with its issue.
#pragma once

struct FileCalls {
    int reserved_;
};

FileCalls default_file_calls();
