#pragma once
// The clock port: today's local date, which the update writes into the device.
// Tests and benchmarks install a fixed date.
#include <compare>

namespace velmar {

struct CalendarDate {
    int year = 1970;  // four digits
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual CalendarDate Today() const = 0;
};

// The local date of the system clock.
class SystemClock final : public Clock {
public:
    CalendarDate Today() const override;
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(CalendarDate date) : date_(date) {}
    CalendarDate Today() const override { return date_; }

private:
    CalendarDate date_;
};

// The process-wide clock; the system clock until another is installed. Passing
// nullptr restores it; the answer is the clock replaced (nullptr: the system clock).
Clock& CurrentClock();
Clock* SetClock(Clock* clock);

}  // namespace velmar
