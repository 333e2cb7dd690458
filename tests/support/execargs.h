// A program's arguments or environment for exec, for the tests and
// benchmarks that start programs.
#pragma once

#include <string>
#include <vector>

// The strings as the null-terminated array of pointers that exec takes; the
// strings must outlive it. Made before a fork, so that the child only
// redirects and executes.
inline std::vector<char*> execargs(std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}
