#pragma once
// How the streaming server ends its own process.
#include <atomic>
#include <cstdint>

namespace zelsms {

// Open transcode sessions and the tick of the last read progress of a transcoded stream.
extern std::atomic<int> transcode_count;
extern std::atomic<std::uint32_t> transcode_tick;

// Writes sms_mac.sto, writes the history's pending changes, deletes every copy of
// "@ZEL_SMS@" and ends the process with the code.
[[noreturn]] void sms_exit(int code);
// Ends the process when a transcoded stream has made no read progress for more than
// 5 whole seconds.
void sms_idle_check();

}  // namespace zelsms
