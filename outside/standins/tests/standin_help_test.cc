// Every stand-in asked for help prints its usage on standard output and ends well; an option
// it does not know is a usage error that prints nothing there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testkit/program_folder.h"
#include "testkit/running_program.h"

namespace {

using namespace std::chrono_literals;

TEST(StandinHelp, HelpGoesToStandardOutputAndUnknownOptionsAreRefused) {
  qbx::testkit::ProgramFolder folder;
  const struct {
    const char* program;
    std::vector<std::string> args;
    int code;
    const char* says;  // at the start of standard output; "" for nothing at all
  } cases[] = {
      {"controlhost", {"--help"}, 0, "usage: controlhost CLSID|PROGID"},
      {"controlhost", {"-h"}, 0, "usage: controlhost CLSID|PROGID"},
      // Help wins wherever it stands, before any control is made.
      {"controlhost", {"QbxNoSuch.Control", "--help"}, 0, "usage: controlhost CLSID|PROGID"},
      {"controlhost", {"--nosuch"}, 2, ""},
      {"controlhost", {"-x"}, 2, ""},
      {"controlhost", {"QbxNoSuch.Control", "-x"}, 2, ""},
      {"graphtool", {"--help"}, 0, "usage: graphtool mux"},
      {"graphtool", {"-h"}, 0, "usage: graphtool mux"},
      {"graphtool", {"--nosuch"}, 1, ""},
      {"trclient", {"--help"}, 0, "usage: trclient FILE OUT CALL..."},
      {"trclient", {"-h"}, 0, "usage: trclient FILE OUT CALL..."},
      {"trclient", {"--nosuch", "out.mpg", "Start"}, 1, ""},
      {"boxcon", {"--help"}, 0, "usage: boxcon CLIENT_ADDR CLIENT_PORT SOCKET"},
      {"boxcon", {"-h"}, 0, "usage: boxcon CLIENT_ADDR CLIENT_PORT SOCKET"},
      {"boxcon", {"--nosuch", "1", "0"}, 2, ""},
      {"box", {"--help"}, 0, "usage: box --server ADDR"},
      {"box", {"-h"}, 0, "usage: box --server ADDR"},
      {"box", {"--nosuch", "x"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::string line = c.program;
    for (const auto& a : c.args) line += " " + a;
    const qbx::testkit::Ran r = qbx::testkit::run_to_end(folder, c.program, c.args, 60s);
    EXPECT_EQ(r.code, c.code) << line << "\n" << r.out;
    if (*c.says) {
      EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << line << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out, "") << line;
    }
  }
}

}  // namespace
