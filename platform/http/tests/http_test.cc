// GETs and downloads against testkit/radio_server.py on loopback.
#include "platform/http/http_get.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testkit/media_tools.h"
#include "testkit/radio_server.h"
#include "testkit/temp_dir.h"

namespace qbx::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Http : public ::testing::Test {
 protected:
  // Every test shares one temporary directory holding an eight-second sine tone, encoded to MP3
  // with ffmpeg, and an empty playlist file, along with one RadioServer started on the tone and
  // the directory.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    media_ = dir_->str() + "/tone.mp3";
    ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "libmp3lame",
                                     "-b:a", "96k", media_}));
    testkit::write_file(dir_->path() / "list.pls", "[playlist]\nNumberOfEntries=0\n");
    server_ = new testkit::RadioServer(media_, dir_->str());
    ASSERT_TRUE(server_->started());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // Everything the body gives, until it ends or breaks (bounded).
  static std::string drain(Get& get, ReadState* last) {
    // Reads in pieces of 7000 bytes until kEnd or kError, sleeping 5 ms after each kPending; the
    // 20-second deadline keeps a stuck transfer from hanging the test, and last holds the state of
    // the final read.
    std::string out;
    std::uint8_t buf[7000];
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      ReadResult r = get.read(buf, sizeof buf);
      out.append(reinterpret_cast<char*>(buf), r.count);
      *last = r.state;
      if (r.state == ReadState::kEnd || r.state == ReadState::kError) break;
      if (r.state == ReadState::kPending) std::this_thread::sleep_for(5ms);
    }
    return out;
  }

  static inline testkit::TempDir* dir_;
  static inline std::string media_;
  static inline testkit::RadioServer* server_;
};

TEST_F(Http, BodyArrivesWholeBehindHttpOrIcyStatus) {
  const std::string media = testkit::read_file(media_);
  // Each of the four paths is opened with HTTP/1.0 and must give status 200 and exactly the tone
  // file's bytes, ending in kEnd.
  for (const char* path : {"/stream", "/icy", "/slow", "/redirect"}) {
    SCOPED_TRACE(path);
    OpenError err{};
    auto get = Get::open(server_->url(path), {.agent = "TestAgent", .http10 = true}, &err);
    ASSERT_TRUE(get) << err.message;
    EXPECT_EQ(get->status(), 200);
    ReadState last{};
    EXPECT_EQ(drain(*get, &last), media);
    EXPECT_EQ(last, ReadState::kEnd);
  }
}

TEST_F(Http, RequestLineCarriesPathQueryVersionAndAgent) {
  OpenError err{};
  // An upper-case scheme still passes is_http_url; the server's log must then hold the request
  // line and the agent, joined by a tab.
  auto get = Get::open("HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/stream?x=1",
                       {.agent = "QbxRadioRenderer", .http10 = true}, &err);
  ASSERT_TRUE(get) << err.message;
  auto lines = server_->log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /stream?x=1 HTTP/1.0\tQbxRadioRenderer"), lines.end());
}

TEST_F(Http, OpenFailuresAreTold) {
  struct Case {
    std::string url;
    OpenFailure failure;
  };
  // A port nobody listens on: bind one, then close it.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the system pick a free port; getsockname reads it back, and closing the
  // socket frees it, so a connection there is refused.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The ftp and mms links fail in is_http_url before curl runs; a name under .invalid cannot
  // resolve.
  const Case cases[] = {
      {server_->url("/junk"), OpenFailure::kBadAnswer},
      {"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x", OpenFailure::kConnect},
      {"ftp://127.0.0.1/x", OpenFailure::kBadUrl},
      {"mms://127.0.0.1/x", OpenFailure::kBadUrl},
      {"http://no-such-host.invalid/x", OpenFailure::kNameNotResolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    OpenError err{};
    EXPECT_FALSE(Get::open(c.url, {.agent = "a"}, &err));
    EXPECT_EQ(err.failure, c.failure) << err.message;
  }
}

TEST_F(Http, HttpsChecksTheCertificate) {
  // A self-signed certificate is refused; with the check off the same server answers, so
  // the refusal is the check's.
  testkit::RadioServer tls(media_, dir_->str(), testkit::RadioServer::Kind::kHttps);
  ASSERT_TRUE(tls.started());
  OpenError err{};
  // Both the streaming open and the download must refuse the server, while curl with -k, which
  // skips the check, fetches the file from it.
  EXPECT_FALSE(Get::open(tls.url("/stream"), {.agent = "a"}, &err));
  EXPECT_EQ(err.failure, OpenFailure::kTls) << err.message;
  EXPECT_FALSE(download(tls.url("/files/list.pls"), "a", dir_->str() + "/tls.pls"));
  const std::string out = testkit::capture_output({"curl", "-sk", tls.url("/files/list.pls")});
  EXPECT_EQ(out, "[playlist]\nNumberOfEntries=0\n");
}

TEST_F(Http, ErrorStatusIsReturnedForTheCallerToJudge) {
  OpenError err{};
  auto get = Get::open(server_->url("/404"), {.agent = "a"}, &err);
  // A 404 still opens, and the status is left for the caller to judge.
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status(), 404);
}

TEST_F(Http, StalledStreamReadsPendingAndClosesAtOnce) {
  OpenError err{};
  auto get = Get::open(server_->url("/stall"), {.agent = "a"}, &err);
  ASSERT_TRUE(get);
  std::string got;
  std::uint8_t buf[4096];
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Reads until 65536 bytes have come, giving up after 10 seconds; the following read is expected
  // to be kPending.
  while (got.size() < 65536 && std::chrono::steady_clock::now() < end) {
    ReadResult r = get->read(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), r.count);
    if (r.count == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(got.size(), 65536u);
  EXPECT_EQ(get->read(buf, sizeof buf).state, ReadState::kPending);
  const auto before = server_->log();
  const int closed_before = int(std::count(before.begin(), before.end(), "CLOSED"));
  const auto t0 = std::chrono::steady_clock::now();
  // Destroying the Get must end the transfer quickly: the destructor shuts the socket down and
  // joins the thread, and the server must log one more CLOSED.
  get.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the server would hold it for 60 s
  EXPECT_TRUE(server_->wait_for_lines("CLOSED", closed_before + 1, 5000));
}

TEST_F(Http, DownloadIsBoundedAndRemovesWhatFailed) {
  const std::string file = dir_->str() + "/got.pls";
  // This success leaves the file in place, so the loop below also checks that a failure removes a
  // file that already existed.
  ASSERT_TRUE(download(server_->url("/files/list.pls"), "a", file));
  EXPECT_EQ(testkit::read_file(file), "[playlist]\nNumberOfEntries=0\n");
  struct Case {
    const char* path;
    DownloadLimits limits;
  };
  // Every case must fail and leave no file, whether the status, the byte limit, the time limit or
  // curl itself stopped it.
  const Case cases[] = {
      {"/404", {}},
      {"/files/missing", {}},
      {"/endless.pls", {}},                                        // passes 1 MiB
      {"/slow", {.max_bytes = 1 << 20, .max_time = std::chrono::milliseconds(300)}},  // passes the time
      {"/junk", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(download(server_->url(c.path), "a", file, c.limits));
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
}  // namespace qbx::http
