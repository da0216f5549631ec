// The camera list as the package builder reads it (any bytes), and the package
// it writes, which the package reader must find consistent.
#include <cstdio>
#include <cstdlib>

#include "dbpackage/package_builder.h"
#include "dbpackage/package_reader.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = velmar::fuzz::WriteFile("cameras.bin", data, size);
    const std::string output = velmar::fuzz::Folder() + "Velmar210DB.bin";
    std::remove(output.c_str());
    const velmar::PackageBuildResult built = velmar::BuildPackageFile(input, output);
    if (built.result != velmar::kPackageSuccess)
        return 0;
    const auto check = velmar::package::ReadPackage(velmar::fuzz::ReadFile(output));
    if (!check.Consistent()) {
        std::fprintf(stderr, "the built package is inconsistent: %s\n",
                     check.problems.front().c_str());
        std::abort();
    }
    if (check.contents.records.size() != built.recordCount ||
        check.contents.tiles.size() != built.tileCount) {
        std::fprintf(stderr, "built %u records in %u tiles, the package holds %zu in %zu\n",
                     built.recordCount, built.tileCount, check.contents.records.size(),
                     check.contents.tiles.size());
        std::abort();
    }
    return 0;
}
