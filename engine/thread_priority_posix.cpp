#include "engine/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ravik {

long CurrentNativeThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Linux threads of the ordinary scheduling class differ by their nice value.
// The worker asks for the best one that RLIMIT_NICE grants without special
// rights, and never for a real-time class: its waits block in the kernel, but
// a thread under SCHED_FIFO that streams a large image keeps a core for as
// long as the port takes bytes, which would starve the device's process and
// the window on a small machine.
void ApplyThreadPriority(long tid, ThreadPriority priority) {
  int wanted = 0;
  switch (priority) {
    case ThreadPriority::Idle: wanted = 19; break;
    case ThreadPriority::Lowest: wanted = 10; break;
    case ThreadPriority::Lower: wanted = 5; break;
    case ThreadPriority::Normal: return;
    case ThreadPriority::Higher:
    case ThreadPriority::Highest:
    case ThreadPriority::TimeCritical: {
      struct rlimit lim {};
      if (::getrlimit(RLIMIT_NICE, &lim) != 0) return;
      const long cur = lim.rlim_cur == RLIM_INFINITY ? 40 : static_cast<long>(lim.rlim_cur);
      wanted = static_cast<int>(20 - std::min(cur, 40L));  // the lowest nice the limit allows
      break;
    }
  }
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  // Raising the priority only: never lower a thread because the limit is tight.
  const bool raise = priority >= ThreadPriority::Higher;
  if (raise ? wanted < now : wanted > now) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), wanted);
  }
}

}  // namespace ravik
