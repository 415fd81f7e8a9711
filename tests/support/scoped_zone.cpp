#include "support/scoped_zone.h"

#include <cstdlib>
#include <ctime>

ScopedZone::ScopedZone(const char* rule)
{
    if (const char* old = std::getenv("TZ")) {
        had_ = true;
        saved_ = old;
    }
    setenv("TZ", rule, 1);
    tzset();
}

ScopedZone::~ScopedZone()
{
    if (had_)
        setenv("TZ", saved_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
