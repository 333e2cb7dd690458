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
#include <mutex>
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
    // Each step is false when a write failed, with why in why().
    // The header with its counts still 0.
    bool start();
    // The sink that formats and writes the bands.
    meshsink sink();
    // PLY's faces appended, and the counts written into the header.
    bool finish(const meshcounts& whole);

    struct failure {
        int error;        // errno
        const char* what; // what could not be done, for writefailed
    };
    failure why() const { return {error, failedto}; }

  private:
    bool put(meshband& b);
    bool putply(meshband& b);
    bool putstl(meshband& b);
    bool writetext(const meshband* bands, int n);
    void roundwritten(const meshcounts& done);
    uint64_t byteswritten(const meshcounts& done) const;
    std::string plyheader(uint64_t vertices, uint64_t faces) const;
    bool fail(int err, const char* what = "write");
    bool appendfaces(const meshcounts& whole);
    uint64_t vertexbytes() const;
    char* putvertex(char* at, const meshband& b, int l, size_t i) const;
    void formattext(meshband& b) const;

    surfaceoutput to;
    progressed progress;
    uint64_t headerbytes = 0;
    uint64_t textend = 0, faceend = 0; // written in order so far, of the output and the faces
    uint64_t handedover = 0;           // bytes of the output handed to the disk
    std::mutex failing;                // bands fail on any thread
    int error = 0;
    const char* failedto = "write";
};
