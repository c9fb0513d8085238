// graphtool: stands in for the programs that put filters in graphs. It builds a filter
// graph (made by CLSID) of its own sources, the filter made by CLSID and a recording
// renderer, and prints each call as "NAME 0xHHHHHHHH [value]".
//
//   graphtool mux [--packet-size N] [--pes] VIDEO [AUDIO|-] [SUBS] OUT.mpg
//       VIDEO and AUDIO are read with libavformat and pushed as timed elementary-stream
//       samples (or, with --pes, as PES packets with their PTS); SUBS is a file of PES
//       packets, one a sample. Every pack zelmux writes goes to OUT.mpg.
//   graphtool read [--rate 8|-8] [--seek S] [--pull] REC OUT [CALL...]
//       REC through zelFRead: pushed into OUT (at plus or minus 8 one file OUT.NNNN per
//       picture span, a seek of S seconds made once the stream has begun), or pulled
//       whole with --pull; the CALLs (LoadFile=NAME, GetSizeMB, Get=ID, Save=FILE, ...)
//       come after the load, and the reader's events print as "EVENT code p1 p2".
//   graphtool call CLSID CALL...
//       On zelmux: SetPacketSize=N, GetPacketSize, GetFilterState, GetPages.
//       On a property page: init, click=ID, apply (each lists the page's controls).
//   graphtool pages CLSID [--shot OUT.png]
//       The filter's property pages in a frame on the display; with --shot the frame is
//       saved as the screen shows it and closed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/standins/graphtool/commands.h"

namespace {

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: graphtool mux [--packet-size N] [--pes] VIDEO [AUDIO|-] [SUBS] OUT.mpg\n"
               "       graphtool read [--rate 8|-8] [--seek S] [--pull] REC OUT [CALL...]\n"
               "       graphtool call CLSID CALL...\n"
               "       graphtool pages CLSID [--shot OUT.png]\n");
}

int usage() {
  print_usage(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    print_usage(stdout);
    return 0;
  }
  if (command == "mux") return graphtool::mux_command(args);
  if (command == "pages") return graphtool::pages_command(args);
  if (command == "call") return graphtool::call_command(args);
  if (command == "read") return graphtool::read_command(args);
  return usage();
}
