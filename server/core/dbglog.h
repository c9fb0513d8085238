#pragma once
// zelsms's log file "zelsmslog": one first line, written at start.
#include <ctime>
#include <string>

namespace zelsms {

enum class Disposition { CreateAlways, OpenAlways };

// The first line: the 24-character time text, "::0::", the text, a line feed (the zero
// byte that follows it on disk is not part of the returned text).
std::string dbglog_line(std::time_t now, const std::string& text);
// Creates the log mutex and the log file and writes the first line with its zero byte.
// Any failure writes its message to standard error and ends the process with -1.
void dbglog_init(const std::string& path, Disposition disposition, const char* first_text);

}  // namespace zelsms
