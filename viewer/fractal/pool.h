// Internal to the engine: the threads that share its work with the caller,
// the sampler's slabs and every other task shared out by inparallel. They
// are made when first needed and live for the process; between calls they
// sleep, so that a key in the viewer finds them ready to wake at once.
#pragma once

#include "fractal/kernels/machine.h" // relax

#include <thread>

// Runs work(0) on the calling thread and work(1) ... work(n - 1) on helper
// threads, and returns once work(0) has returned and every helper that
// started its part has left it. Helpers are woken as the call begins and may
// start late: the work must be handed out so that the caller alone can finish
// it, work(0) must return only when all of it is done, and a part that starts
// after that must find nothing left to do. A helper that is not yet running
// its part when work(0) returns never starts it. Only one thread calls this at
// a time. When a part throws, the call still waits for every helper inside,
// then throws the first exception in the caller.
void runparts(int n, void (*work)(void* context, int part), void* context);

template <class F> void runparts(int n, F& work) {
    runparts(
        n, [](void* context, int part) { (*static_cast<F*>(context))(part); }, &work);
}

// Spins until done() holds; on a busy machine, gives the processor away
// after a while, to the thread being waited for.
template <class F> void waituntil(F done) {
    for (int i = 0; !done(); i++)
        if (i < 4096)
            relax();
        else
            std::this_thread::yield();
}
