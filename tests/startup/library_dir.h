// Points the library loader's program-directory step at a directory of the
// test for the object's lifetime (the rest of the search is unchanged).
#pragma once

#include <cstdio>
#include <string>

#include "platform/seam.h"

class LibraryDir {
public:
    explicit LibraryDir(const std::string& dir)
    {
        dir_() = dir;
        plat().library.program_dir = [](char* buf, size_t size) {
            if (dir_().size() + 1 > size) return false;
            std::snprintf(buf, size, "%s", dir_().c_str());
            return true;
        };
    }

private:
    static std::string& dir_()
    {
        static std::string dir;
        return dir;
    }
    SeamGuard guard_;
};
