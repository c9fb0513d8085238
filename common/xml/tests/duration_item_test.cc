/*
 * Checks that a saved list carries DURATION texts when the build's duration helpers produce them.
 * An MPEG pack stream and a two-second MP3 made by ffmpeg get durations, while the folder gets
 * none.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/utility/tests/pack_fixture.h"
#include "common/xml/xml.h"
#include "testkit/temp_dir.h"

namespace qbx::common {
namespace {

// The search tool's build writes DURATION for files whose duration it can tell.
TEST(SearchToolList, WritesDurations) {
  testkit::TempDir dir;
  std::string mpg = (dir.path() / "a.MPEG").string();
  // The second argument exceeds the first by 90000 * 3725, and 3725 seconds is 1 h 2 min 5 s, the
  // 01:02:05 the check expects.
  testkit::write_file(mpg, testing::pack_stream(90000, 90000 + 90000 * 3725, 4, 500));
  std::string mp3 = (dir.path() / "b.mp3").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 2 "
                         "-c:a libmp3lame '" + mp3 + "'").c_str()),
            0);
  CXML list;
  std::int64_t zero = 0;
  list.AddFile(kKindVideo, mpg, 0, nullptr, &zero, &zero);
  list.AddFile(kKindMusic, mp3, 0, nullptr, &zero, &zero);
  // Although it is added last, AddFile inserts the folder before the two files. Its item therefore
  // comes first, and it has no DURATION, hence the leading None.
  list.AddFile(kKindFolder, dir.str(), 0, nullptr, &zero, &zero);
  std::string out = (dir.path() / "list.xml").string();
  ASSERT_EQ(list.Save(out), 1);
  std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "d = [i.findtext('DURATION') for i in r]\n"
      "assert d == [None, '01:02:05', '00:02'], d\n";
  testkit::write_file(dir.path() / "check.py", script);
  EXPECT_EQ(std::system(("python3 " + (dir.path() / "check.py").string() + " " + out).c_str()), 0);
}

}  // namespace
}  // namespace qbx::common
