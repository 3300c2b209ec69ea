// Sets TZ for the life of a test and puts the caller's value (or its
// absence) back afterwards, so that one test's zone never leaks into the next.
#ifndef TRL_TESTS_SUPPORT_ZONE_GUARD_H
#define TRL_TESTS_SUPPORT_ZONE_GUARD_H

#include <cstdlib>
#include <ctime>
#include <string>

namespace trl::test {

class ZoneGuard {
public:
    explicit ZoneGuard(const char *tz) {
        const char *old = std::getenv("TZ");
        had_tz_ = old != nullptr;
        if (had_tz_) old_tz_ = old;
        set(tz);
    }
    ~ZoneGuard() {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

    // Another zone for the rest of the test.
    static void set(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

}  // namespace trl::test

#endif  // TRL_TESTS_SUPPORT_ZONE_GUARD_H
