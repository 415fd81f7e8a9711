// The process's read and write calls and bytes (/proc/self/io), taken
// before and after a measured run to show where its time went.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

struct IoCounts {
    uint64_t syscr = 0, syscw = 0, rchar = 0, wchar = 0;
    static IoCounts now()
    {
        IoCounts c;
        std::ifstream in("/proc/self/io");
        std::string name;
        uint64_t value = 0;
        while (in >> name >> value) {
            if (name == "syscr:") c.syscr = value;
            else if (name == "syscw:") c.syscw = value;
            else if (name == "rchar:") c.rchar = value;
            else if (name == "wchar:") c.wchar = value;
        }
        return c;
    }
    IoCounts operator-(const IoCounts& o) const
    {
        return {syscr - o.syscr, syscw - o.syscw, rchar - o.rchar, wchar - o.wchar};
    }
};
