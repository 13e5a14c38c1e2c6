// Generates the world map's atlas source from a TopoJSON land topology.
//
// usage: korv_atlas_gen INPUT.json OUTPUT.inc      writes OUTPUT atomically
//        korv_atlas_gen --check INPUT.json FILE    regenerates and compares with FILE byte for byte

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "atlas_pack.h"

namespace {

// Reads the topology whole, passes it through landRings, simplify, encode and sourceFile in
// memory, and then compares the result with a file or writes it. Both modes share that path and
// this tolerance, so a check fails after the value changes until the output is regenerated. The
// exit status is 0 on success, 2 for wrong arguments and 1 for other failures, a difference under
// --check included.
constexpr double tolerance = 0.1;

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeAtomically(const std::string& path, const std::string& data)
{
    // The partial file sits beside the target, so the rename stays within one directory and swaps
    // the finished file in.
    const std::string partial = path + ".part";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << data;
        // Flushing first makes errors in buffered data show in the stream state tested next.
        out.flush();
        if (!out) {
            std::filesystem::remove(partial);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (!check && argc != 3) {
        std::fprintf(stderr, "usage: korv_atlas_gen INPUT.json OUTPUT.inc | --check INPUT.json FILE\n");
        return 2;
    }
    const std::string input = argv[check ? 2 : 1];
    const std::string output = argv[check ? 3 : 2];

    std::string text;
    if (!readFile(input, text)) {
        std::fprintf(stderr, "korv_atlas_gen: cannot read %s\n", input.c_str());
        return 1;
    }
    std::string generated;
    // JSON parse errors and the std::runtime_error thrown by landRings both end up in the handler.
    // Nothing has been written yet, so bad input leaves the old output as it was.
    try {
        const nlohmann::json topology = nlohmann::json::parse(text);
        const std::vector<atlas::CellRing> rings = atlas::simplify(atlas::landRings(topology), tolerance);
        generated = atlas::sourceFile(atlas::encode(rings), rings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korv_atlas_gen: %s: %s\n", input.c_str(), error.what());
        return 1;
    }

    if (check) {
        std::string existing;
        if (!readFile(output, existing)) {
            std::fprintf(stderr, "korv_atlas_gen: cannot read %s\n", output.c_str());
            return 1;
        }
        // Both files are read in binary mode, so a change of line endings alone counts as a
        // difference.
        if (existing != generated) {
            std::fprintf(stderr, "korv_atlas_gen: %s differs from what %s generates\n", output.c_str(), input.c_str());
            return 1;
        }
        return 0;
    }
    if (!writeAtomically(output, generated)) {
        std::fprintf(stderr, "korv_atlas_gen: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
