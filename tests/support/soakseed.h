// The seed of a soak test's random input: FOLDSCOPE_SOAK_SEED when it is set,
// to replay a failed run, else the test's own.
#pragma once

#include <cstdlib>

inline unsigned soakseed(unsigned fallback) {
    const char* given = std::getenv("FOLDSCOPE_SOAK_SEED");
    return given ? unsigned(std::strtoul(given, nullptr, 10)) : fallback;
}
