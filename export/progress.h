// What an export tells on a terminal as it goes, on standard error: each
// phase as it starts, a line redrawn as it advances, and its result with the
// time it took. Silent unless shown.
#pragma once

#include <chrono>
#include <string>

struct progress {
    bool shown = false; // standard error is a terminal and --quiet was not given
    std::chrono::steady_clock::time_point phasestart;

    void phase(const std::string& what, const std::string& detail);
    // Redraws the phase's line, when what it says changed.
    void update(const std::string& line);
    void done(const std::string& result) const;
    // A line of its own, outside any phase.
    void note(const std::string& line) const;

  private:
    std::string last; // the line drawn last
};

// A count with its thousands set apart: 1,234,567.
std::string grouped(long long n);

// A grid as a phase names it: "40 x 40 x 40 grid".
std::string gridtext(int nx, int ny, int nz);
