#pragma once
// Locales made for the test with localedef, found through LOCPATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qbx::uiengine::testing {

class LocaleEnvironment {
 public:
  // Builds each locale NAME.UTF-8 once; false when localedef is missing or fails.
  static bool Ready() {
    static bool ready = Build();
    return ready;
  }
  static void Use(const std::string& lang) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", lang.c_str(), 1);
  }

 private:
  // The locales are kept between runs in one folder per user; a new set is built
  // beside it and renamed into place, so parallel tests never see half a set.
  static bool Build() {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qbx-test-locales-" + std::to_string(::getuid()));
    const char* names[] = {"zh_CN", "zh_TW", "es_ES", "en_US", "en_GB", "de_AT", "fi_FI", "ast_ES"};
    auto complete = [&](const fs::path& d) {
      for (const char* name : names) {
        if (!fs::exists(d / (std::string(name) + ".UTF-8") / "LC_IDENTIFICATION")) return false;
      }
      return true;
    };
    if (!complete(dir)) {
      fs::path building = dir.string() + "." + std::to_string(::getpid());
      fs::create_directories(building);
      for (const char* name : names) {
        std::string command = std::string("localedef -i ") + name + " -f UTF-8 " + building.string() + "/" + name +
                              ".UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
      }
      std::error_code ec;
      fs::rename(building, dir, ec);
      if (ec && !complete(dir)) {
        // An older set with fewer locales is in the way: moved aside, then replaced.
        fs::path old = dir.string() + ".old." + std::to_string(::getpid());
        fs::rename(dir, old, ec);
        fs::rename(building, dir, ec);
        fs::remove_all(old, ec);
      }
      fs::remove_all(building, ec);
      if (!complete(dir)) return false;
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    return true;
  }
};

}  // namespace qbx::uiengine::testing
