// The TFTP loader alone, for timing: serves FOLDER on PORT until it is killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/tftp/netloader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tftp_loader_host FOLDER PORT\n");
    return 2;
  }
  static zelsms::tftp::NetloaderConfig config;
  config.folder = argv[1];
  if (config.folder.empty() || config.folder.back() != '/') config.folder += '/';
  config.ports.push_back(static_cast<std::uint16_t>(std::atoi(argv[2])));
  zelsms::tftp::run_netloader(config);
}
