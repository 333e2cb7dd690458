// The exporter's allocator, jemalloc (see CMakeLists.txt), set as it
// starts: it reads this global. One arena, made as it starts: jemalloc 5.3
// makes the others on the first allocation of a thread that has none, and
// where memory cannot be had then (a process limited by ulimit -v) it
// crashes, where the C library's allocator fails an allocation the exporter
// reports. Each thread keeps its cache of small blocks, which serves
// blosc's buffers without a lock.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1";
}
