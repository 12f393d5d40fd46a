// Preloaded by bench_tickgap: every sync of a file takes TAVREL_SLOW_SYNC_MS
// (default 200) longer, as on a busy or failing disk.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

namespace {
void pause_ms() {
    const char* text = getenv("TAVREL_SLOW_SYNC_MS");
    const long ms = text ? atol(text) : 200;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}
} // namespace

extern "C" {

int fsync(int fd) {
    static int (*real)(int);
    if (!real)
        real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    pause_ms();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real)
        real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    pause_ms();
    return real(fd);
}
}
