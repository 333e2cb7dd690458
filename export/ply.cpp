/*
 * Builds a PLY header's text in pieces, returned as strings for the caller to join: the start, the
 * comments, then properties under their element line.
 */
#include "ply.h"

#include "options.h"

std::string plystart(bool binary) {
    return std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") + " 1.0\n";
}

std::string plycomments(const samplegrid& g, const std::vector<std::string>& own) {
    std::string c = std::string("comment ") + program + " " + FOLDSCOPE_VERSION + "\n";
    c += std::string("comment ") + (g.julia ? "julia" : "normal") + " mode, seed " +
         triplet(g.seed) + "\n";
    c += "comment region " + triplet(g.lo) + " to " + triplet(g.hi) + ", grid " + text(g.n[0]) +
         " " + text(g.n[1]) + " " + text(g.n[2]) + "\n";
    // An entry must hold no newline, or its remainder would become a header line without the
    // keyword.
    for (const std::string& line : own)
        c += "comment " + line + "\n";
    return c;
}

std::string plyproperties(attributeset s) {
    std::string p;
    // This order is the one in which each vertex's values must be stored.
    for (attribute a : attributesof(s)) {
        const attributeinfo& info = attributeinfos[int(a)];
        if (info.width == 1) {
            p += std::string("property float ") + info.name + "\n";
            continue;
        }
        // Any width but 1 is declared as three floats.
        for (const char* axis : {"_x", "_y", "_z"})
            p += std::string("property float ") + info.name + axis + "\n";
    }
    return p;
}
