#pragma once
#include <ctime>
#include <string>

// The archive pass takes a ".send" file by its modification time, in the
// window after the last recorded run. The time a mail delivered at `now`
// carries is therefore never at or before that run, whose window is closed:
// one delivered in the same second as the run, or while the clock stands
// behind it (a clock put back after a run), goes into the next window.
std::time_t DeliveryTime(std::time_t now);

// Dates the delivered mail file `path` (DeliveryTime of the clock's now).
// 0 or an errno value.
int StampDeliveryTime(const std::string& path);
