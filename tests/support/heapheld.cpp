// Preloaded into a program under test, this reports the least number of bytes
// that its heap held in use (as the allocator counts them over every arena and
// mapped chunk) since the test last looked, in the file named by
// FOLDSCOPE_HEAP_FILE: a thread of its own looks every two milliseconds, and
// the test takes the value and puts back the largest long. Resident memory
// hides a leak for as long as memory freed earlier can take it; this does not.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

void* report(void* page) {
    auto* least = static_cast<std::atomic<long>*>(page);
    for (;;) {
        const struct mallinfo2 m = mallinfo2();
        const long held = long(m.uordblks + m.hblkhd);
        long seen = least->load();
        while (held < seen && !least->compare_exchange_weak(seen, held)) {
        }
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

__attribute__((constructor)) void start() {
    const char* name = std::getenv("FOLDSCOPE_HEAP_FILE");
    if (!name) return;
    const int fd = open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* page = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) return;
    static_cast<std::atomic<long>*>(page)->store(LONG_MAX);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, report, page) == 0) pthread_detach(thread);
}

} // namespace
