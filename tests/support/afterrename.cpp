// Preloaded into a program under test, this follows every rename that
// succeeds at once with a signal to the whole process, as kill sends it: the
// one FOLDSCOPE_SIGNAL_AFTER_RENAME names. A test then sees what a signal
// does that comes just as the program's file is put in place, which no
// timing from outside can hit.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The call this one stands in front of.
template <class F> F* next(const char* name) {
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

int signalled(int result) {
    const char* sig = std::getenv("FOLDSCOPE_SIGNAL_AFTER_RENAME");
    if (result == 0 && sig) kill(getpid(), std::atoi(sig));
    return result;
}

} // namespace

extern "C" int rename(const char* from, const char* to) {
    static auto* const real = next<int(const char*, const char*)>("rename");
    return signalled(real(from, to));
}

extern "C" int renameat(int fromdir, const char* from, int todir, const char* to) {
    static auto* const real = next<int(int, const char*, int, const char*)>("renameat");
    return signalled(real(fromdir, from, todir, to));
}

extern "C" int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    static auto* const real = next<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return signalled(real(fromdir, from, todir, to, flags));
}
