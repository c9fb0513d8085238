#pragma once
// An installed zelsms with ports of its own, and a box that talks to it from 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "outside/standins/box/stream.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/server_ports.h"
#include "testkit/temp_dir.h"

namespace zelsms::test {

constexpr const char* kBoxIdentity = "00-0A-0B-FF-10-01";

class StreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts zelsms with the given extra settings lines; waits for the streaming port.
  void start(const std::string& extra_settings = "");
  // Makes the server know the box on 127.0.0.1 as kBoxIdentity (as a restart would).
  void plant_box_identity();
  // Where zelsms keeps the last box (sms_mac.sto) across a restart.
  std::filesystem::path mac_store() const;
  // Deletes every copy of the box's send lock, as the UI engine does when it unlocks.
  void release_box_lock();
  qbx::box::StreamClient connect(const std::string& from = "127.0.0.1");
  std::string media(const std::string& name) const { return (media_.path() / name).string(); }

  qbx::testkit::ProgramFolder folder_;
  qbx::testkit::ServerPorts ports_;
  qbx::testkit::TempDir media_;
  std::unique_ptr<qbx::testkit::RunningProgram> zelsms_;
};

// The 10 bytes of sms_mac.sto naming the box at 127.0.0.1 as kBoxIdentity.
std::string box_identity_record();

// An MPEG-2 program stream made by ffmpeg: seconds long, a GOP of 12 pictures.
void make_mpeg2(const std::string& path, int seconds = 6, const char* bitrate = "4M");

}  // namespace zelsms::test
