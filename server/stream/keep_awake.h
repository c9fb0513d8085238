#pragma once
// Keeps the system awake while a box plays: its first read asks for it, and the request
// stays until the stream ends or its connection does. A paused box reads nothing yet
// must find the PC awake when play resumes; a box that vanishes is ended by the socket's
// keepalive (stream_limits.h), which lets the request go with it. The request belongs to
// the thread that made it, so only the connection's own thread may use its KeepAwake.

namespace zelsms {

class KeepAwake {
 public:
  // A read (or fast read): the system stays awake.
  void hold();
  // The stream or its connection ended: the system may sleep.
  void release();

 private:
  bool held_ = false;
};

}  // namespace zelsms
