// Sets the TZ rule for one test and puts the previous zone (or its absence)
// back when the object goes out of scope. Rule strings such as "XYZ-3" or
// "CET-1CEST,M3.5.0,M10.5.0/3" need no zone database.
#pragma once

#include <string>

class ScopedZone {
public:
    explicit ScopedZone(const char* rule);
    ~ScopedZone();
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};
