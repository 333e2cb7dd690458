// Writing a surface as it is meshed: binary or ascii PLY with indexed,
// coloured vertices, or binary STL. PLY lists its vertices before its faces,
// with both counts in its header, and STL its triangle count before them.
// In binary every vertex and triangle has its place from its number, so
// each band is written there on the thread that meshed it: the vertices
// (or STL's triangles) into the output, PLY's faces into a second file
// beside it, appended at the end. Text is written in order. The header, of
// a length fixed in advance, is written again with the counts.
#pragma once

#include "attributes.h"
#include "surface/mesh.h"

#include <cstdint>
#include <functional>
#include <string>

enum class surfaceformat { plybinary, plyascii, stl };

// Where the surface goes. faces is the second file, for PLY only.
struct surfaceoutput {
    surfaceformat format;
    int out, faces;
    std::string comments; // PLY comment lines, each with its newline; STL's header text
    // PLY: the vertices' attribute properties, and what their colours show;
    // either but the escape takes the bands' orbits.
    attributeset attributes = 0;
    colouring colourby = colouring::escape;
};

class surfacewriter {
  public:
    // progress is told, after each round of layers, the surface so far and
    // the bytes written.
    using progressed = std::function<void(const meshcounts& done, uint64_t bytes)>;
    surfacewriter(const surfaceoutput& o, progressed progress);
    // Each step throws outputfailure when a write fails, on whichever
    // thread met it. The header with its counts still 0.
    void start();
    // The sink that formats and writes the bands.
    meshsink sink();
    // PLY's faces appended, and the counts written into the header.
    void finish(const meshcounts& whole);

  private:
    void put(meshband& b) const;
    void putply(meshband& b) const;
    void putstl(meshband& b) const;
    void writetext(const meshband* bands, int n);
    void roundwritten(const meshcounts& done);
    uint64_t byteswritten(const meshcounts& done) const;
    std::string plyheader(uint64_t vertices, uint64_t faces) const;
    void appendfaces(const meshcounts& whole) const;
    uint64_t vertexbytes() const;
    char* putvertex(char* at, const meshband& b, int l, size_t i) const;
    void formattext(meshband& b) const;

    surfaceoutput to;
    progressed progress;
    uint64_t headerbytes = 0;
    uint64_t textend = 0, faceend = 0; // written in order so far, of the output and the faces
    uint64_t handedover = 0;           // bytes of the output handed to the disk
};
