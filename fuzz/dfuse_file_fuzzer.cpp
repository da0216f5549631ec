// A DfuSe file as `velmar-dfu file-info` checks it (ParseDfuse) and as the file
// library reads it (open, read every image, filter each for the device's
// memory layout). A file that passes the check must write back to the same
// content. Each input is read twice: as it is, and with its CRC made right, so
// that changes inside the file reach the checks behind the CRC.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_files.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfuse_crc.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/memory_layout.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The emulated device's data target, as the device describes it.
const DfuMapping& DataTarget() {
    static const DfuMapping mapping =
        velmar::ParseMemoryLayout("@Velmar210 Data /0x00000000/1024*004Kg", 1).value();
    return mapping;
}

void ReadThroughTheLibrary(const std::uint8_t* data, std::size_t size) {
    const std::string path = velmar::fuzz::WriteFile("image.dfu", data, size);
    DfuHandle file = 0;
    std::uint8_t images = 0;
    if (STDFUFILES_OpenExistingDFUFile(path, &file, nullptr, nullptr, nullptr, &images) !=
        STDFU_NOERROR)
        return;
    for (int index = 0; index <= images; ++index) {
        DfuHandle image = 0;
        if (STDFUFILES_ReadImageFromDFUFile(file, index, &image) != STDFU_NOERROR)
            continue;
        for (std::uint32_t operation : {OPERATION_UPLOAD, OPERATION_ERASE, OPERATION_UPGRADE}) {
            DfuHandle copy = 0;
            if (STDFUFILES_DuplicateImage(image, &copy) != STDFU_NOERROR)
                Fail("an image read from a file cannot be copied");
            STDFUFILES_FilterImageForOperation(copy, &DataTarget(), operation, false);
            std::uint32_t count = 0;
            STDFUFILES_GetImageNbElement(copy, &count);
            for (std::uint32_t rank = 0; rank < count; ++rank) {
                DfuImageElement element{};
                STDFUFILES_GetImageElement(copy, rank, &element);
            }
            STDFUFILES_DestroyImage(&copy);
        }
        STDFUFILES_DestroyImage(&image);
    }
    STDFUFILES_CloseDFUFile(file);
}

void Check(const std::uint8_t* data, std::size_t size) {
    const auto parsed = velmar::ParseDfuse({data, size});
    if (parsed) {
        const auto written = velmar::SerializeDfuse(parsed.value());
        if (!written)
            Fail("a file that passed the check cannot be written back");
        const auto again = velmar::ParseDfuse(written.value());
        if (!again || !(again.value() == parsed.value()))
            Fail("a file written back reads differently");
    }
    ReadThroughTheLibrary(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(data, size);
    if (size >= 4) {
        std::vector<std::uint8_t> sealed(data, data + size);
        const std::uint32_t crc = velmar::DfuSuffixCrc(std::span(sealed).first(size - 4));
        for (int i = 0; i < 4; ++i)
            sealed[size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        Check(sealed.data(), sealed.size());
    }
    return 0;
}
