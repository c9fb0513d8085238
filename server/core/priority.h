#pragma once
// Scheduling priority of zelsms: the real-time class before Vista, the multimedia
// scheduler's "Quorvale" task on Vista. Both are best effort.
namespace zelsms {

// 1 when the Windows major version the system behaves as is exactly 6.
int sms_is_vista();
// 1 not Vista (nothing done), 0 registered, 5 registration refused.
int sms_raise_priority();
// Raises the calling thread as the registration did; see the callers.
int sms_adjust_thread_priority();
// Asks for the real-time priority class; false when refused.
bool set_realtime_priority_class();

}  // namespace zelsms
