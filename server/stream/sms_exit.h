#pragma once
// How the streaming server ends its own process.
#include <atomic>
#include <cstdint>

namespace zelsms {

// Open transcode sessions and the tick of the last read progress of a transcoded stream.
extern std::atomic<int> transcode_count;
extern std::atomic<std::uint32_t> transcode_tick;

// Writes sms_mac.sto, keeps the resume points (below), deletes every copy of "@ZEL_SMS@"
// and ends the process with the code.
[[noreturn]] void sms_exit(int code);
// Records the drop-off of every live stream and writes the history's pending changes, as
// the process is about to end (sms_exit, a stop signal). Only the first caller does so; a
// later one waits for the first to end the process.
void sms_keep_resume_points();
// Ends the process when a transcoded stream has made no read progress for more than
// 5 whole seconds.
void sms_idle_check();

}  // namespace zelsms
