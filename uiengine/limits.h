#pragma once
// The engine's time-outs, pauses and limits, with their units, in one place.
#include <cstddef>

namespace qbx::uiengine {

// The box connection.
// How long the broker may take to hand over a box connection through the pipe (ms).
constexpr int kHandoverReadMs = 5000;
// Socket time-outs of the UI connection (ms); a message's body is read within the
// receive time-out.
constexpr int kSendTimeoutMs = 250;
constexpr int kReceiveTimeoutMs = 1000;
// One look for the next message's type (ms); also the slice of the idle wait without a box.
constexpr int kPeekMs = 50;
// Pause after a failed read, and the idle wait with no box connected (ms).
constexpr int kFailurePauseMs = 1000;
// Pause while another writer holds the box, and each of the turn pauses (ms).
constexpr int kGuardPauseMs = 5;
// Empty looks, or failed reads, in a row after which the box counts as gone.
constexpr int kMaxFailures = 60;
// Longest write of one screen update (ms): a large update on a slow link takes its time.
constexpr int kUpdateWriteMs = 10000;
// Longest write of one control message (ms).
constexpr int kCtrlWriteMs = 2500;
// Wait for more media positions that came with the first (ms); only the last counts.
constexpr int kPositionPeekMs = 25;
// Pause before a menu command goes out (ms).
constexpr int kMenuPauseMs = 100;
// Looks for the streaming server before a file request, and the pause between them (ms):
// about 8 s, then the host process ends.
constexpr int kServerWaitPauses = 16;
constexpr int kServerWaitPauseMs = 500;
// Pause before a file request, and after the busy-off an empty path sends (ms).
constexpr int kFileRequestPauseMs = 500;
// Pause of the listener after a failed accept (ms), so a failing socket does not spin.
constexpr int kAcceptRetryMs = 10;
// Socket buffer sizes of the UI connection (bytes).
constexpr int kSendBufferBytes = 8192;
constexpr int kReceiveBufferBytes = 128;
// Bytes a dropped text or payload is read in at a time.
constexpr std::size_t kDropChunk = 4096;

// The engine's main object.
// Wait for the box's answer to a configuration request (ms), looked at in slices so a
// Release that starts meanwhile ends it soon.
constexpr int kConfigAnswerWaitMs = 10000;
constexpr int kAnswerPollMs = 20;
// Times the outside TV program's window is told to close; one that ignores it is left.
constexpr int kTvWindowTries = 10;

// Key locks (s): how long the box's keys stay locked.
constexpr int kKeyLockTakenSeconds = 45;  // after every key that is taken
constexpr int kKeyLockFilterSeconds = 3;  // after the key filter locks keys itself
constexpr int kKeyLockResumeSeconds = 1;  // after the resume question's EXIT

// Page calls waiting for the page-call thread; past that, the oldest give way.
constexpr std::size_t kPageCallsWaiting = 8;

// The state machine.
constexpr int kVideoStartPauseMs = 1500;  // lets the box drop its menu before the video
// Key locks the state machine sets (s): after a status pop-up, and when it unlocks the box.
constexpr int kPopupKeyLockSeconds = 1;
constexpr int kUnlockKeyLockSeconds = 2;

// The screen.
// Longest wait for the overlay image packer, looked at in slices so a stop ends it (ms).
constexpr int kPackerTimeoutMs = 30000;
constexpr int kPackerPollMs = 50;

// The on-screen display (ms): how long each overlay stays, the pause of the channel
// entry, and the volume key repeat (a volume key sooner than this after the last is dropped).
constexpr int kOsdShowMs = 10000;
constexpr int kOsdVolumeMs = 15000;
constexpr int kOsdChannelMs = 5000;
constexpr int kOsdChannelPauseMs = 500;
constexpr int kOsdPauseSliceMs = 10;  // how soon a stop ends that pause
constexpr int kVolumeRepeatMs = 500;

// Threads left waiting for a host that does not answer; past that, page calls are refused.
constexpr int kHostCallsInFlight = 8;

}  // namespace qbx::uiengine
