#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/file_time.h"
#include "testkit/scoped_env.h"

namespace qbx::base {
namespace {

TEST(FileTime, ConvertsBothWays) {
  // 2007-06-21 13:40:07.640 UTC
  std::int64_t ft = kUnixEpochFileTime + 1182433207640LL * kFileTimeUnitsPerMs;
  auto st = file_time_to_system_time(ft);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->year, 2007);
  EXPECT_EQ(st->month, 6);
  EXPECT_EQ(st->day, 21);
  EXPECT_EQ(st->day_of_week, 4);
  EXPECT_EQ(st->hour, 13);
  EXPECT_EQ(st->minute, 40);
  EXPECT_EQ(st->second, 7);
  EXPECT_EQ(st->milliseconds, 640);
  EXPECT_EQ(system_time_to_file_time(*st), ft);

  auto old = file_time_to_system_time(0);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->year, 1601);
  EXPECT_FALSE(file_time_to_system_time(-1));
  EXPECT_FALSE(file_time_to_system_time(INT64_MAX));
  EXPECT_FALSE(system_time_to_file_time(SystemTime{2007, 2, 0, 30, 0, 0, 0, 0}));
  EXPECT_EQ(file_time_from_timespec(timespec{0, 0}), kUnixEpochFileTime);
}

TEST(FileTime, LocalOffsetFollowsTheTimeZone) {
  std::int64_t ft = kUnixEpochFileTime + 1182433207LL * kFileTimeUnitsPerSecond;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(file_time_to_local(ft), ft);
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(file_time_to_local(ft), ft - 5 * 3600 * kFileTimeUnitsPerSecond);
  unsetenv("TZ");
  tzset();
}

TEST(FileTime, ShortDateAnd24HourTime) {
  // The C locale's short date is month/day/year; the time has no seconds and no marker.
  // Each test runs in its own process, so this is the locale's first use.
  testkit::ScopedEnv locale("LC_ALL", "C");
  SystemTime st{2007, 6, 4, 21, 13, 40, 7, 640};
  EXPECT_EQ(format_short_date_time(st), "06/21/07 13:40");
}

}  // namespace
}  // namespace qbx::base
