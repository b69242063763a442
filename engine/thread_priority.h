#pragma once

#include "engine/worker_thread.h"

// The platform's part of WorkerThread's priorities; one source per platform.

namespace ravik {

// The system's id of the calling thread, never 0.
long CurrentNativeThreadId();

// Gives the thread with that id the platform's nearest equal of `priority`.
// Best effort: a refusal leaves the thread as it was.
void ApplyThreadPriority(long nativeId, ThreadPriority priority);

}  // namespace ravik
