// The heap allocations a program makes on its main thread, for bench/check's figures of a running
// player (whose show runs on its main thread, while other threads serve its remotes). Loaded with
// LD_PRELOAD: malloc, calloc, realloc and the aligned allocations are counted when the main
// thread makes them, then passed to the C library's own; a thread of this library writes the
// count so far to the file LIGHTSHOW_ALLOC_COUNT names every 20 ms, so a reader takes it at two
// moments and has the allocations between them.
//   cc -O2 -shared -fPIC -o alloc_count.so alloc_count.c -lpthread
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t n);
extern void* __libc_calloc(size_t count, size_t n);
extern void* __libc_realloc(void* p, size_t n);
extern void* __libc_memalign(size_t alignment, size_t n);

static atomic_ulong main_allocations;
static __thread __attribute__((tls_model("initial-exec"))) int thread_kind;  // 0 unknown, 1 main, 2 other

static void count_one(void) {
    if (thread_kind == 0) thread_kind = syscall(SYS_gettid) == getpid() ? 1 : 2;
    if (thread_kind == 1) atomic_fetch_add_explicit(&main_allocations, 1, memory_order_relaxed);
}

void* malloc(size_t n) {
    count_one();
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
    count_one();
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
    count_one();
    return __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n) {
    count_one();
    return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
    count_one();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
    count_one();
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

static char count_file[4096];
static char written_file[4100];

// Written beside the file, then renamed over it: a reader never sees half a number.
static void* write_counts(void* unused) {
    (void)unused;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    for (;;) {
        char text[32];
        const int len = snprintf(text, sizeof text, "%lu\n", atomic_load(&main_allocations));
        const int fd = open(written_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            const int wrote = (int)write(fd, text, (size_t)len);
            close(fd);
            if (wrote == len) rename(written_file, count_file);
        }
        nanosleep(&pause, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    const char* file = getenv("LIGHTSHOW_ALLOC_COUNT");
    if (!file || !*file || strlen(file) >= sizeof count_file) return;
    strcpy(count_file, file);
    snprintf(written_file, sizeof written_file, "%s.new", file);
    pthread_t t;
    if (pthread_create(&t, NULL, write_counts, NULL) == 0) pthread_detach(t);
}
