#pragma once

// The platform's part of WorkerThread's priorities; one source per platform.

namespace ravik {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// The system's id of the calling thread, never 0.
long CurrentNativeThreadId();

// Gives the thread with that id the platform's nearest equal of `priority`.
// Best effort: a refusal leaves the thread as it was.
void ApplyThreadPriority(long nativeId, ThreadPriority priority);

}  // namespace ravik
