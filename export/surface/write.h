// Writing a surface as it is meshed: binary or ascii PLY with indexed,
// coloured vertices, or binary STL. PLY lists its vertices before its faces,
// with both counts in its header, and STL its triangle count before them:
// the vertices (or STL's triangles) go to the output as they come, PLY's
// faces to a second file beside it that is appended at the end, and the
// header, of a length fixed in advance, is written again with the counts.
#pragma once

#include "surface/mesh.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class surfaceformat { plybinary, plyascii, stl };

// Where the surface goes. faces is the second file, for PLY only.
struct surfaceoutput {
    surfaceformat format;
    int out, faces;
    std::string comments; // PLY comment lines, each with its newline; STL's header text
};

// Counts so far.
struct surfacecounts {
    uint64_t vertices, triangles, bytes;
};

class surfacewriter {
  public:
    // For rounds of that many slots; progress is told, on the writing
    // thread, the layers done after each round is written.
    surfacewriter(const surfaceoutput& o, int slots, std::function<void(int layers)> progress);
    // Each step is false when a write failed, with why in failure.
    // The header with its counts still 0.
    bool start();
    // The sink that formats and writes the layers.
    meshsink sink();
    // PLY's faces appended, and the header's counts.
    bool finish();

    surfacecounts counts() const { return written; }
    struct failure {
        int error;        // errno
        const char* what; // what could not be done, for writefailed
    };
    failure why() const { return {error, failedto}; }

  private:
    void format(const meshlayer& l, uint64_t first, int slot);
    bool write(int slot);
    void formatply(const meshlayer& l, uint64_t first, int slot);
    void formatstl(const meshlayer& l, int slot);
    std::string plyheader(uint64_t vertices, uint64_t faces) const;
    bool put(int fd, const std::vector<char>& bytes);
    bool toomany(const char* what);
    bool appendfaces();
    void startwriteback();

    surfaceoutput to;
    std::function<void(int)> progress;
    surfacecounts written{0, 0, 0};
    // Each slot's bytes: its layer's vertices (or STL's triangles) and faces.
    std::vector<std::vector<char>> vertexbytes, facebytes;
    std::vector<uint64_t> slotvertices, slottriangles;
    uint64_t facefilebytes = 0;            // written to the faces' file so far
    uint64_t outbytes = 0, handedover = 0; // written to the output, and handed to the disk
    int error = 0;
    const char* failedto = "write";
};
