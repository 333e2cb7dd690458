// What an export could not have: a failed allocation with what it was for, so
// that running out of memory ends the program with a message that names it,
// like any other failure.
#pragma once

#include <new>

struct shortofmemory {
    const char* what; // for the message "cannot allocate memory for WHAT"
};

// Runs make; a failed allocation inside it, on any thread, becomes
// shortofmemory{what}. A shortage named further in passes through.
template <class F> decltype(auto) needing(const char* what, F make) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        throw shortofmemory{what};
    }
}
