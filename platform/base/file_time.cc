/*
 * Converts between 100 ns file times, POSIX timespecs and broken-down SystemTime fields, applies
 * the local zone offset, and formats a time in the user's LC_TIME short date. UTC conversions go
 * through gmtime_r and std::chrono day counts, so none of them depend on the process's time zone.
 */
#include "platform/base/file_time.h"

#include <locale.h>
#include <time.h>

#include <chrono>

namespace qbx::base {
namespace {

constexpr std::int64_t kMaxSeconds = 253'402'300'799;  // 9999-12-31 23:59:59, the calendar's end

// Built once from the environment's LC_TIME on first use, falling back to "C"; later changes to
// LC_ALL or LC_TIME have no effect on it.
locale_t user_time_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

std::int64_t file_time_from_timespec(const timespec& ts) {
  // timespec{1, 500} gives kUnixEpochFileTime + 10,000,000 + 5; nanoseconds below 100 are dropped.
  return kUnixEpochFileTime + static_cast<std::int64_t>(ts.tv_sec) * kFileTimeUnitsPerSecond +
         ts.tv_nsec / 100;
}

std::int64_t file_time_to_local(std::int64_t file_time) {
  time_t t = static_cast<time_t>((file_time - kUnixEpochFileTime) / kFileTimeUnitsPerSecond);
  struct tm local {};
  // When the time cannot be broken down, the file time is returned unshifted.
  if (!localtime_r(&t, &local)) return file_time;
  // tm_gmtoff is seconds east of UTC, so under EST5 it is -18000 and five hours are subtracted.
  return file_time + static_cast<std::int64_t>(local.tm_gmtoff) * kFileTimeUnitsPerSecond;
}

std::optional<SystemTime> file_time_to_system_time(std::int64_t file_time) {
  // Rejecting negative values keeps the earliest result at 1601-01-01.
  if (file_time < 0) return std::nullopt;
  std::int64_t rel = file_time - kUnixEpochFileTime;
  // Floor division, so times before 1970 land on the right second.
  std::int64_t secs = rel / kFileTimeUnitsPerSecond;
  std::int64_t rest = rel % kFileTimeUnitsPerSecond;
  // rel = -1 gives secs 0, rest -1, corrected to secs -1, rest 9,999,999: 1969-12-31 23:59:59.999.
  if (rest < 0) rest += kFileTimeUnitsPerSecond, --secs;
  if (secs > kMaxSeconds) return std::nullopt;
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  SystemTime st;
  st.year = tm.tm_year + 1900;
  st.month = tm.tm_mon + 1;
  st.day_of_week = tm.tm_wday;
  st.day = tm.tm_mday;
  st.hour = tm.tm_hour;
  st.minute = tm.tm_min;
  st.second = tm.tm_sec;
  // Sub-millisecond units in rest are truncated.
  st.milliseconds = static_cast<int>(rest / kFileTimeUnitsPerMs);
  return st;
}

std::optional<std::int64_t> system_time_to_file_time(const SystemTime& st) {
  using namespace std::chrono;
  // Only the time fields and the year range are checked here; month and day are left to ymd.ok(),
  // and day_of_week is ignored.
  if (st.year < 1601 || st.year > 9999 || st.hour < 0 || st.hour > 23 || st.minute < 0 ||
      st.minute > 59 || st.second < 0 || st.second > 59 || st.milliseconds < 0 ||
      st.milliseconds > 999) {
    return std::nullopt;
  }
  year_month_day ymd{year{st.year}, month{static_cast<unsigned>(st.month)},
                     day{static_cast<unsigned>(st.day)}};
  // ymd.ok() rejects dates such as 2007-02-30 and months outside 1..12.
  if (!ymd.ok()) return std::nullopt;
  // sys_days counts days from 1970-01-01, negative for earlier dates, so years back to 1601 still
  // come out right.
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  std::int64_t secs = days * 86400 + st.hour * 3600 + st.minute * 60 + st.second;
  return kUnixEpochFileTime + secs * kFileTimeUnitsPerSecond +
         static_cast<std::int64_t>(st.milliseconds) * kFileTimeUnitsPerMs;
}

SystemTime system_time_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return *file_time_to_system_time(file_time_from_timespec(ts));
}

std::string format_short_date_time(const SystemTime& st) {
  struct tm tm {};
  tm.tm_year = st.year - 1900;
  tm.tm_mon = st.month - 1;
  tm.tm_mday = st.day;
  tm.tm_wday = st.day_of_week;
  tm.tm_hour = st.hour;
  tm.tm_min = st.minute;
  tm.tm_sec = st.second;
  char buf[128];
  // strftime_l returns 0 when the text does not fit, which gives an empty string.
  std::size_t n = strftime_l(buf, sizeof buf, "%x %H:%M", &tm, user_time_locale());
  return std::string(buf, n);
}

}  // namespace qbx::base
