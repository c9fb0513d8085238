#pragma once
// 64-bit file times (100 ns units since 1601-01-01 UTC), calendar times and the user's
// short date and 24-hour time.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qbx::base {

constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;
constexpr std::int64_t kFileTimeUnitsPerMs = 10'000;
// The file time of 1970-01-01 00:00:00 UTC.
constexpr std::int64_t kUnixEpochFileTime = 116'444'736'000'000'000;

// A calendar time with the fields of Windows's SYSTEMTIME.
struct SystemTime {
  int year = 0;
  int month = 0;  // 1..12
  int day_of_week = 0;  // 0 Sunday
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

std::int64_t file_time_from_timespec(const timespec& ts);
// The file time shifted by the local time zone's offset at that time.
std::int64_t file_time_to_local(std::int64_t file_time);
// nullopt when the file time is negative or past the calendar's range.
std::optional<SystemTime> file_time_to_system_time(std::int64_t file_time);
// nullopt when the fields do not form a date (no time-zone conversion).
std::optional<std::int64_t> system_time_to_file_time(const SystemTime& time);
// The current time, UTC.
SystemTime system_time_now();
// The user's short date (LC_TIME "%x"), a blank and the 24-hour time without seconds.
std::string format_short_date_time(const SystemTime& time);
// The user's short date alone.
std::string format_short_date(const SystemTime& time);

}  // namespace qbx::base
