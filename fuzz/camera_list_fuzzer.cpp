// The camera list as the package builder reads it (any bytes), and the package
// it writes, which the package reader must find consistent. The update's line
// check and the package reader must agree on how many records a list holds.
#include <cstdio>
#include <cstdlib>

#include "dbpackage/package_builder.h"
#include "dbpackage/package_reader.h"
#include "dbpackage/update_package.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = velmar::fuzz::WriteFile("cameras.bin", data, size);
    const std::string output = velmar::fuzz::Folder() + "Velmar210DB.bin";
    std::remove(output.c_str());
    // The update's own path first: a list its line check passes must be read
    // alike by the package reader.
    const velmar::PackageBuildResult update = velmar::BuildUpdatePackage(input, output, input);
    // Told as the whole of the refusal: a line check's refusal may quote a
    // line that holds the same words.
    if (update.detail.starts_with("camera database " + input + ": the package reader took ")) {
        std::fprintf(stderr, "line check and package reader disagree: %s\n", update.detail.c_str());
        std::abort();
    }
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
