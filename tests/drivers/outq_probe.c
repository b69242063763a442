// Preloaded into the command line in the guest of scripts/test-drivers.sh.
// Records what the serial driver answers to TIOCOUTQ (bytes the tool has
// written that are still waiting for the line), and, for each write to the
// port, the last such answer before it: the driver's queue can only have
// shrunk since, so that figure bounds what was still queued when the write
// went in. Nothing is changed; at exit a summary goes to PROBE_FILE.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define PROBE_FILE "/run/outq-probe"
#define LARGEST 4096  // answers above this are counted in the last slot

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);

static ioctl_fn real_ioctl;
static write_fn real_write;

static atomic_long answers;
static atomic_long counts[LARGEST + 1];
static atomic_int queried_fd = -1;
static atomic_long last_answer = -1;
static atomic_long writes_after_answer;
static atomic_long most_before_write;

__attribute__((constructor)) static void find_real(void) {
  real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  real_write = (write_fn)dlsym(RTLD_NEXT, "write");
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int rc = real_ioctl(fd, request, arg);
  if (request == TIOCOUTQ && rc == 0) {
    long q = *(int*)arg;
    atomic_fetch_add(&answers, 1);
    atomic_fetch_add(&counts[q < 0 ? 0 : q > LARGEST ? LARGEST : q], 1);
    atomic_store(&queried_fd, fd);
    atomic_store(&last_answer, q);
  }
  return rc;
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (fd == atomic_load(&queried_fd)) {
    const long q = atomic_load(&last_answer);
    if (q >= 0) {
      atomic_fetch_add(&writes_after_answer, 1);
      long most = atomic_load(&most_before_write);
      while (q > most && !atomic_compare_exchange_weak(&most_before_write, &most, q)) {
      }
    }
  }
  return real_write(fd, buf, count);
}

__attribute__((destructor)) static void summary(void) {
  FILE* f = fopen(PROBE_FILE, "w");
  if (f == NULL) return;
  long most = -1;
  for (long i = 0; i <= LARGEST; ++i) {
    if (atomic_load(&counts[i]) != 0) most = i;
  }
  fprintf(f, "answers=%ld most=%ld writes=%ld most_before_write=%ld values=", atomic_load(&answers), most,
          atomic_load(&writes_after_answer), atomic_load(&most_before_write));
  for (long i = 0; i <= LARGEST; ++i) {
    const long n = atomic_load(&counts[i]);
    if (n != 0) fprintf(f, "%ld:%ld,", i, n);
  }
  fputc('\n', f);
  fclose(f);
}
