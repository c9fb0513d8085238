#pragma once
// The subcommands register, id and name of the program box: each sends one request and
// prints what the server answered. Exit codes: 0 answered, 1 failed or no answer, 2 usage.
#include <cstdint>
#include <string>
#include <vector>

namespace qbx::box {

int run_register(const std::string& server, std::uint16_t port, const std::vector<std::string>& args);
int run_id(const std::string& server, std::uint16_t port, const std::vector<std::string>& args);
int run_name(const std::string& server, std::uint16_t port, const std::vector<std::string>& args);

}  // namespace qbx::box
