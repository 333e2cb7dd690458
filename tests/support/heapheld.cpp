// Preloaded into a program under test, this reports the least number of bytes
// that its heap held in use (as the allocator counts them over every arena and
// mapped chunk) since the test last looked, in the file named by
// FOLDSCOPE_HEAP_FILE (a heapshare): a thread of its own looks every two
// milliseconds and wakes the test after each look; the test takes the value
// and puts back the largest long. Resident memory hides a leak for as long as
// memory freed earlier can take it; this does not.
#include "heapshare.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

void* report(void* page) {
    auto* share = static_cast<heapshare*>(page);
    for (;;) {
        const struct mallinfo2 m = mallinfo2();
        const long held = long(m.uordblks + m.hblkhd);
        long seen = share->least.load();
        while (held < seen && !share->least.compare_exchange_weak(seen, held)) {
        }
        looked(share->looks);
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

__attribute__((constructor)) void start() {
    const char* name = std::getenv("FOLDSCOPE_HEAP_FILE");
    if (!name) return;
    const int fd = open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* page = mmap(nullptr, sizeof(heapshare), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, report, page) == 0) pthread_detach(thread);
}

} // namespace
