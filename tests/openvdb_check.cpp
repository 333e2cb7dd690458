// OpenVDB's own checks of the grids of a .vdb file, for the volume tests: a
// reader nobody here wrote, linked against OpenVDB's library (libopenvdb-dev).
//
// Usage: openvdb_check VDB
//
// Prints one "NAME.FINDING VALUE" line per finding, values as JSON, for each
// grid NAME in the file. Every grid: its statistics as the file's metadata
// gives them, read without its voxels as vdb_print reads them
// (NAME.file_bbox_min, NAME.file_bbox_max, NAME.file_voxel_count). A level
// set: CheckLevelSet's checks but the eikonal test (value type, class,
// uniform voxels, a background of at least 3 voxels, no active tiles, finite
// values, active values within the background, inactive ones of its
// magnitude), their message or "" (NAME.levelset_check); and the eikonal
// test itself, counted: the active voxels at the surface (a neighbour
// across it, as the test's stencil sees it) (NAME.crossings) and those of
// them whose squared gradient norm lies outside [0.5, 1.5]
// (NAME.eikonal_off). A fog volume: checkFogVolume's message or ""
// (NAME.fog_check).
#include <openvdb/openvdb.h>
#include <openvdb/math/Stencils.h>
#include <openvdb/tools/Diagnostics.h>

#include <iostream>
#include <string>

namespace {

std::string json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "\"";
}

std::string json(const openvdb::Vec3i& v) {
    return "[" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
           "]";
}

void report(const std::string& name, const std::string& value) {
    std::cout << name << " " << value << "\n";
}

void levelset(const openvdb::FloatGrid& grid) {
    openvdb::tools::CheckLevelSet<openvdb::FloatGrid> check(grid);
    report(grid.getName() + ".levelset_check", json(check.check(8)));
    // The eikonal test as CheckEikonal makes it, with the voxels it passes
    // over (no zero crossing in the stencil) counted apart.
    openvdb::math::WenoStencil<openvdb::FloatGrid> stencil(grid);
    long crossings = 0, off = 0;
    for (auto v = grid.cbeginValueOn(); v; ++v) {
        if (!v.isVoxelValue()) continue;
        stencil.moveTo(v.getCoord());
        if (!stencil.zeroCrossing()) continue;
        const float norm = stencil.normSqGrad();
        crossings++;
        off += norm < 0.5f || norm > 1.5f;
    }
    report(grid.getName() + ".crossings", std::to_string(crossings));
    report(grid.getName() + ".eikonal_off", std::to_string(off));
}

void checkfile(const char* path) {
    openvdb::initialize();
    openvdb::io::File file(path);
    file.open();
    const openvdb::GridPtrVecPtr metadata = file.readAllGridMetadata(), grids = file.getGrids();
    for (const openvdb::GridBase::Ptr& meta : *metadata) {
        const std::string name = meta->getName();
        report(name + ".file_bbox_min", json(meta->metaValue<openvdb::Vec3i>("file_bbox_min")));
        report(name + ".file_bbox_max", json(meta->metaValue<openvdb::Vec3i>("file_bbox_max")));
        report(name + ".file_voxel_count",
               std::to_string(meta->metaValue<openvdb::Int64>("file_voxel_count")));
    }
    for (const openvdb::GridBase::Ptr& base : *grids) {
        const auto grid = openvdb::gridPtrCast<openvdb::FloatGrid>(base);
        if (!grid) continue;
        if (grid->getGridClass() == openvdb::GRID_LEVEL_SET) levelset(*grid);
        if (grid->getGridClass() == openvdb::GRID_FOG_VOLUME)
            report(grid->getName() + ".fog_check", json(openvdb::tools::checkFogVolume(*grid)));
    }
    file.close();
}

} // namespace

// Status 1 where OpenVDB cannot read the file, or a grid lacks its
// statistics.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: openvdb_check VDB\n";
        return 2;
    }
    try {
        checkfile(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "openvdb_check: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
