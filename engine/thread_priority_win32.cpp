#include "engine/thread_priority.h"

#include "platform/win32_text.h"

namespace ravik {

long CurrentNativeThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

// The priorities are Windows's own, one for one. Within a process of the
// normal class, time-critical is the top of the dynamic range (15), below
// every real-time class, which is what the update asks for.
void ApplyThreadPriority(long nativeId, ThreadPriority priority) {
  int level = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case ThreadPriority::Idle: level = THREAD_PRIORITY_IDLE; break;
    case ThreadPriority::Lowest: level = THREAD_PRIORITY_LOWEST; break;
    case ThreadPriority::Lower: level = THREAD_PRIORITY_BELOW_NORMAL; break;
    case ThreadPriority::Normal: level = THREAD_PRIORITY_NORMAL; break;
    case ThreadPriority::Higher: level = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case ThreadPriority::Highest: level = THREAD_PRIORITY_HIGHEST; break;
    case ThreadPriority::TimeCritical: level = THREAD_PRIORITY_TIME_CRITICAL; break;
  }
  HANDLE thread = ::OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE,
                               static_cast<DWORD>(nativeId));
  if (thread == nullptr) return;
  ::SetThreadPriority(thread, level);
  ::CloseHandle(thread);
}

}  // namespace ravik
