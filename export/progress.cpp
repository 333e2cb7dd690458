/*
 * Reports to standard error when shown: phase starts the clock that done reads, and update and
 * done redraw one line in place.
 */
#include "progress.h"

#include "bytes.h"
#include "options.h"

#include <cstdio>

void progress::phase(const std::string& what, const std::string& detail) {
    phasestart = std::chrono::steady_clock::now();
    // Forgotten so that a new phase's first update is drawn even if it repeats the old phase's
    // text.
    last.clear();
    if (shown) std::fprintf(stderr, "%s: %s %s\n", program, what.c_str(), detail.c_str());
}

void progress::update(const std::string& line) {
    if (!shown || line == last) return;
    last = line;
    // Without a newline the next text overwrites this one; the erase clears what a longer line
    // left.
    std::fprintf(stderr, "\r%s: %s\033[K", program, line.c_str());
}

void progress::done(const std::string& result) const {
    if (!shown) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - phasestart).count();
    std::fprintf(stderr, "\r%s: %s in %.2f s\033[K\n", program, result.c_str(), seconds);
}

void progress::note(const std::string& line) const {
    if (shown) std::fprintf(stderr, "%s: %s\n", program, line.c_str());
}

std::string grouped(long long n) {
    std::string s = std::to_string(n);
    // From the right, 1234567 gets commas at 4, then at 1; 123 gets none.
    for (int i = int(s.size()) - 3; i > 0; i -= 3)
        s.insert(size_t(i), ",");
    return s;
}

std::string gridtext(int nx, int ny, int nz) {
    return text(nx) + " x " + text(ny) + " x " + text(nz) + " grid";
}
