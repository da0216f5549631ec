// DfuSe files built from files: AddFile lists a file and its start address,
// BuildImage turns the list into an image, WriteDfuFile writes the images and
// starts the next transfer from empty collections. Failures are shown in message
// boxes; WriteDfuFile also tells whether the file was written.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "devicelink/gpsl.h"
#include "platform/dfu/file_bytes.h"
#include "platform/message_box.h"

namespace {

void ShowIoError(int error) {
    char text[32];
    std::snprintf(text, sizeof text, "IoError %08xh", static_cast<unsigned>(error));
    velmar::ShowMessageBox(text);
}

// A file-list line: "0x%08X-0x%08X\t%s" (start, last address, path).
std::string FileLine(std::uint32_t address, std::uint64_t length, std::string_view path) {
    // The last address wraps in 32 bits: an empty file at 0 gives 0xFFFFFFFF.
    const auto last = static_cast<std::uint32_t>(address + static_cast<std::uint32_t>(length) - 1);
    char range[32];
    std::snprintf(range, sizeof range, "0x%08X-0x%08X\t", static_cast<unsigned>(address),
                  static_cast<unsigned>(last));
    return range + std::string(path);
}

// Only the start address and the path are read back from a line.
bool ParseFileLine(const std::string& line, std::uint32_t& address, std::string& path) {
    if (line.size() < 10 || line.compare(0, 2, "0x") != 0)
        return false;
    const char* digits = line.data() + 2;
    const auto [end, error] = std::from_chars(digits, digits + 8, address, 16);
    if (error != std::errc() || end != digits + 8)
        return false;
    const std::size_t tab = line.find('\t');
    path = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    return true;
}

}  // namespace

void CGPSL::AddFile(std::string_view path, std::uint32_t address) {
    std::uint64_t length = 0;
    if (const int error = velmar::FileSize(std::string(path), length); error != 0) {
        ShowIoError(error);
        return;
    }
    m_files.push_back(FileLine(address, length, path));
}

void CGPSL::BuildImage(std::uint8_t alternate) {
    DfuHandle image = 0;
    if (STDFUFILES_CreateImage(&image, alternate) != STDFU_NOERROR) {
        velmar::ShowMessageBox("Unable to create image from this file...");
        return;
    }
    STDFUFILES_SetImageName(image, "");

    for (std::uint32_t rank = 0; rank < m_files.size(); ++rank) {
        std::uint32_t address = 0;
        std::string path;
        if (!ParseFileLine(m_files[rank], address, path)) {
            velmar::ShowMessageBox("Unable to insert one element in the image...");
            break;
        }
        // An element holds at most 4 GiB - 1 bytes; a larger file cannot be inserted.
        velmar::FileBytes file = velmar::ReadFileBytes(path, UINT32_MAX);
        if (file.error == EFBIG) {
            velmar::ShowMessageBox("Unable to insert one element in the image...");
            break;
        }
        if (file.error != 0) {
            ShowIoError(file.error);
            // The image is not kept; release it rather than leave it in the library.
            STDFUFILES_DestroyImage(&image);
            return;
        }
        const DfuImageElement element{address, static_cast<std::uint32_t>(file.bytes.size()),
                                      file.bytes.data()};
        if (STDFUFILES_SetImageElement(image, rank, true, element) != STDFU_NOERROR) {
            velmar::ShowMessageBox("Unable to insert one element in the image...");
            break;
        }
    }
    m_images.push_back(image);
}

int CGPSL::WriteDfuFile(std::string_view path) {
    int error = 0;
    DfuHandle file = 0;
    errno = 0;
    if (STDFUFILES_CreateNewDFUFile(path, &file, 0, 0, 0) == STDFU_NOERROR) {
        // An image that cannot be appended is passed over; the others still go in.
        for (DfuHandle image : m_images)
            STDFUFILES_AppendImageToDFUFile(file, image);
        errno = 0;
        if (STDFUFILES_CloseDFUFile(file) != STDFU_NOERROR)
            error = errno != 0 ? errno : EIO;
    } else {
        error = errno != 0 ? errno : EIO;
    }
    // The file holds its own copies: the images are of no further use.
    for (DfuHandle& image : m_images)
        STDFUFILES_DestroyImage(&image);
    m_images.clear();
    m_files.clear();
    return error;
}
