#pragma once
#include <string>
#include <vector>

namespace graphtool {

// Exit codes: 0 done, 1 bad arguments, 2 a call failed.
int mux_command(const std::vector<std::string>& args);
int call_command(const std::vector<std::string>& args);
int read_command(const std::vector<std::string>& args);
int pages_command(const std::vector<std::string>& args);

// "NAME 0xHHHHHHHH [value]"
void print_call(const char* name, long hr, const std::string& value = "");

}  // namespace graphtool
