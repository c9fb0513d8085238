#pragma once
// A FIFO in the place of a file a reader expects: the reader must fail at once, not wait
// for a writer that never comes.
#include <chrono>
#include <filesystem>
#include <functional>

namespace qbx::testkit {

// Makes a FIFO at path and runs read on a thread. True when read returned within bound; a
// reader still blocked is then freed by opening the FIFO's other end, so the test ends.
bool returns_promptly_on_fifo(const std::filesystem::path& path, const std::function<void()>& read,
                              std::chrono::seconds bound = std::chrono::seconds(30));

}  // namespace qbx::testkit
