// The file library's calls over a table of live images and files. Handles count
// up from 1 and are not reused, so a stale handle finds nothing and gives
// STDFUFILES_ERROR_BAD_HANDLE. One lock guards the table: the worker builds
// images while the user-interface thread and the operation threads use others.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/dfu/file_bytes.h"
#include "platform/dfu/handle_table.h"
#include "platform/dfu/image_filter.h"

namespace velmar {
namespace {

// In Create mode content gathers the appended images until the file is closed and written. In Read
// mode it holds everything parsed at opening, so later reads of images do not go back to the disk.
struct OpenDfuFile {
    enum class Mode { Create, Read } mode = Mode::Read;
    std::string path;
    DfuseFile content;
};

// Images and files share one table and one mutex, so a call that needs both, such as an append,
// takes a single lock.
struct DfuObjectTable {
    std::mutex mutex;
    HandleTable<DfuseImage, OpenDfuFile> objects;
};

DfuObjectTable& Table() {
    // Built on first use; the language makes that initialisation happen once even when several
    // threads arrive together.
    static DfuObjectTable table;
    return table;
}

// A DfuSe file cannot exceed a 32-bit image size plus its suffix.
constexpr std::uint64_t kMaxDfuseFileSize = std::uint64_t{UINT32_MAX} + dfuse::kSuffixSize;

// Runs `action` on the live image `handle` under the table's lock.
template <typename Action>
DfuResult WithImage(DfuHandle handle, Action&& action) {
    auto& table = Table();
    // The lock covers the lookup and the action, because the pointer is good only while nobody
    // else can remove the image. An action must therefore not call anything that locks the table
    // again, such as AddDfuImage: the mutex is not recursive and the thread would block on itself.
    std::lock_guard lock(table.mutex);
    DfuseImage* image = table.objects.Find<DfuseImage>(handle);
    return image ? action(*image) : STDFUFILES_ERROR_BAD_HANDLE;
}

}  // namespace

// Gives the caller its own image to work on without holding the lock; an unknown handle gives an
// empty optional.
std::optional<DfuseImage> CopyDfuImage(DfuHandle handle) {
    std::optional<DfuseImage> copy;
    WithImage(handle, [&](DfuseImage& image) {
        copy = image;
        return STDFU_NOERROR;
    });
    return copy;
}

// The handle stays the same while its content changes, so holders of the handle see the new image
// at their next call. With an unknown handle the content is dropped and the answer is false.
bool ReplaceDfuImage(DfuHandle handle, DfuseImage content) {
    return WithImage(handle, [&](DfuseImage& image) {
               image = std::move(content);
               return STDFU_NOERROR;
           }) == STDFU_NOERROR;
}

DfuHandle AddDfuImage(DfuseImage content) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    return table.objects.Add(std::move(content));
}

std::size_t LiveDfuImageCount() {
    std::lock_guard lock(Table().mutex);
    return Table().objects.Count<DfuseImage>();
}

std::size_t LiveDfuFileCount() {
    std::lock_guard lock(Table().mutex);
    return Table().objects.Count<OpenDfuFile>();
}

}  // namespace velmar

using velmar::DfuseImage;
using velmar::OpenDfuFile;
using velmar::Table;
using velmar::WithImage;

// The output handle is zeroed before anything can fail, and as handles start at 1, a caller left
// with 0 holds no file.
DfuResult STDFUFILES_CreateNewDFUFile(std::string_view path, DfuHandle* file, std::uint16_t vendor,
                                      std::uint16_t product, std::uint16_t release) {
    if (!file)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    *file = 0;
    OpenDfuFile created{
        OpenDfuFile::Mode::Create, std::string(path), {vendor, product, release, {}}};
    // The empty file is on disk at once: a path that cannot be written fails here.
    auto bytes = velmar::SerializeDfuse(created.content);
    if (const int error = velmar::WriteFileBytes(created.path, bytes.value()); error != 0) {
        errno = error;  // why, for the caller's message
        return STDFUFILES_ERROR_FILE_OPEN;
    }
    auto& table = Table();
    // Taken only after the disk work, so a slow disk does not hold up threads that use other
    // images.
    std::lock_guard lock(table.mutex);
    *file = table.objects.Add(std::move(created));
    return STDFU_NOERROR;
}

DfuResult STDFUFILES_OpenExistingDFUFile(std::string_view path, DfuHandle* file,
                                         std::uint16_t* vendor, std::uint16_t* product,
                                         std::uint16_t* release, std::uint8_t* imageCount) {
    if (!file)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    *file = 0;
    OpenDfuFile opened{OpenDfuFile::Mode::Read, std::string(path), {}};
    auto read = velmar::ReadFileBytes(opened.path, velmar::kMaxDfuseFileSize);
    // EFBIG stands for a file above the size limit and becomes a length error; other read errors
    // are reported as a failure to open.
    if (read.error != 0)
        return read.error == EFBIG ? STDFUFILES_ERROR_BAD_LENGTH : STDFUFILES_ERROR_FILE_OPEN;
    // Parsing also runs before the lock is taken, and a malformed file returns the parser's own
    // code without getting a handle.
    auto parsed = velmar::ParseDfuse(read.bytes);
    if (!parsed)
        return parsed.error().code;
    opened.content = std::move(parsed).value();
    // Each of these outputs may be null when the caller does not want it. They are written only
    // after a successful parse, so a failed call leaves them as they were.
    if (vendor)
        *vendor = opened.content.vendor;
    if (product)
        *product = opened.content.product;
    if (release)
        *release = opened.content.release;
    if (imageCount)
        *imageCount = static_cast<std::uint8_t>(opened.content.images.size());
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    *file = table.objects.Add(std::move(opened));
    return STDFU_NOERROR;
}

// Hands out a copy under a handle of its own: changing it does not alter the opened file, and it
// stays alive after the file is closed. The caller ends it with STDFUFILES_DestroyImage.
DfuResult STDFUFILES_ReadImageFromDFUFile(DfuHandle file, int index, DfuHandle* image) {
    if (!image)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    *image = 0;
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    OpenDfuFile* opened = table.objects.Find<OpenDfuFile>(file);
    if (!opened)
        return STDFUFILES_ERROR_BAD_HANDLE;
    if (opened->mode != OpenDfuFile::Mode::Read)
        return STDFUFILES_ERROR_WRONG_MODE;
    // The sign is tested before the cast, which would turn -1 into a huge number. For a file of
    // two images, 0 and 1 are accepted and 2 gives STDFUFILES_ERROR_NO_IMAGE.
    if (index < 0 || static_cast<std::size_t>(index) >= opened->content.images.size())
        return STDFUFILES_ERROR_NO_IMAGE;
    // The copy is finished before Add changes the table that opened points into.
    DfuseImage copy = opened->content.images[static_cast<std::size_t>(index)];
    *image = table.objects.Add(std::move(copy));
    return STDFU_NOERROR;
}

// Changes only the content in memory; the image reaches the disk when the file is closed.
DfuResult STDFUFILES_AppendImageToDFUFile(DfuHandle file, DfuHandle image) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    OpenDfuFile* opened = table.objects.Find<OpenDfuFile>(file);
    const DfuseImage* source = table.objects.Find<DfuseImage>(image);
    if (!opened || !source)
        return STDFUFILES_ERROR_BAD_HANDLE;
    if (opened->mode != OpenDfuFile::Mode::Create)
        return STDFUFILES_ERROR_WRONG_MODE;
    // Tested before the push, so a file that is already full keeps the images it has and can still
    // be closed.
    if (opened->content.images.size() >= velmar::dfuse::kMaxTargets)
        return STDFUFILES_ERROR_TOO_LARGE;
    // The file keeps the image as it is now; later changes to the image do not reach it.
    opened->content.images.push_back(*source);
    return STDFU_NOERROR;
}

// This is where a created file gets its images on disk, so its result must be checked as a write's
// would be. The handle is gone even when serializing or writing fails, and a second close gives
// STDFUFILES_ERROR_BAD_HANDLE.
DfuResult STDFUFILES_CloseDFUFile(DfuHandle file) {
    OpenDfuFile closed;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        // Taking the object out of the table makes this thread its sole owner, so the lock can be
        // released before the slow serializing and writing. Of two threads closing the same
        // handle, one gets the file and the other an error.
        std::optional<OpenDfuFile> taken = table.objects.Take<OpenDfuFile>(file);
        if (!taken)
            return STDFUFILES_ERROR_BAD_HANDLE;
        closed = std::move(*taken);
    }
    // A file opened for reading was not changed, so there is nothing to write back.
    if (closed.mode == OpenDfuFile::Mode::Read)
        return STDFU_NOERROR;
    auto bytes = velmar::SerializeDfuse(closed.content);
    if (!bytes)
        return bytes.error().code;
    // Writes to the path where creation had put the file without images.
    if (const int error = velmar::WriteFileBytes(closed.path, bytes.value()); error != 0) {
        errno = error;  // why, for the caller's message
        return STDFUFILES_ERROR_FILE_WRITE;
    }
    return STDFU_NOERROR;
}

// The new image has only its alternate setting; the name and the elements are added through later
// calls.
DfuResult STDFUFILES_CreateImage(DfuHandle* image, std::uint8_t alternate) {
    if (!image)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    *image = velmar::AddDfuImage(DfuseImage{alternate, {}, {}});
    return STDFU_NOERROR;
}

// The duplicate has its own handle and content, so filtering or editing one leaves the other
// alone. Both must be destroyed.
DfuResult STDFUFILES_DuplicateImage(DfuHandle image, DfuHandle* copy) {
    if (!copy)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    *copy = 0;
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    const DfuseImage* source = table.objects.Find<DfuseImage>(image);
    if (!source)
        return STDFUFILES_ERROR_BAD_HANDLE;
    DfuseImage duplicate = *source;
    *copy = table.objects.Add(std::move(duplicate));
    return STDFU_NOERROR;
}

// Takes the handle by pointer so that it can zero the caller's variable, which makes a second
// destroy through it fail with STDFUFILES_ERROR_BAD_HANDLE. On failure the variable keeps its
// value.
DfuResult STDFUFILES_DestroyImage(DfuHandle* image) {
    if (!image)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.objects.Take<DfuseImage>(*image))
        return STDFUFILES_ERROR_BAD_HANDLE;
    *image = 0;
    return STDFU_NOERROR;
}

DfuResult STDFUFILES_GetImageAlternate(DfuHandle image, std::uint8_t* alternate) {
    if (!alternate)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        *alternate = found.alternate;
        return STDFU_NOERROR;
    });
}

DfuResult STDFUFILES_SetImageName(DfuHandle image, std::string_view name) {
    // A name of exactly kTargetNameSize characters is accepted. A null inside it is refused,
    // because a reader that stops at the first null would see a shorter name.
    if (name.size() > velmar::dfuse::kTargetNameSize || name.find('\0') != std::string_view::npos)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        found.name = std::string(name);
        return STDFU_NOERROR;
    });
}

// The count is a snapshot: another thread may change the image before the caller uses it as a
// bound for ranks.
DfuResult STDFUFILES_GetImageNbElement(DfuHandle image, std::uint32_t* count) {
    if (!count)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        *count = static_cast<std::uint32_t>(found.elements.size());
        return STDFU_NOERROR;
    });
}

DfuResult STDFUFILES_SetImageElement(DfuHandle image, std::uint32_t rank, bool insert,
                                     DfuImageElement element) {
    // A null pointer is allowed only for an element of no bytes, because the range built below
    // starts at it.
    if (!element.data && element.dataSize != 0)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        auto& elements = found.elements;
        // Inserting may also go one past the last element, which appends. With two elements, an
        // insert takes ranks 0 to 2 and a replacement only 0 and 1.
        if (insert ? rank > elements.size() : rank >= elements.size())
            return STDFUFILES_ERROR_BAD_PARAMETER;
        velmar::DfuseElement copy{
            element.address, element.dataSize, {element.data, element.data + element.dataSize}};
        if (insert)
            elements.insert(elements.begin() + rank, std::move(copy));
        else
            elements[rank] = std::move(copy);
        return STDFU_NOERROR;
    });
}

// Can be called twice for one element: first with a null data pointer to learn the size, then with
// a buffer of that size.
DfuResult STDFUFILES_GetImageElement(DfuHandle image, std::uint32_t rank,
                                     DfuImageElement* element) {
    if (!element)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        if (rank >= found.elements.size())
            return STDFUFILES_ERROR_BAD_PARAMETER;
        const velmar::DfuseElement& stored = found.elements[rank];
        if (element->data) {
            // The caller's dataSize is the length of its buffer.
            if (element->dataSize < stored.size)
                return STDFUFILES_ERROR_BAD_PARAMETER;
            // Only stored.size bytes are handed over to be filled. A 2048-byte buffer for a
            // 1000-byte element keeps its last 1048 bytes, and dataSize comes back as 1000.
            stored.CopyTo({element->data, stored.size});
        }
        // Reached only when the buffer was large enough or none was given, so a refused call
        // leaves the caller's address and dataSize unchanged.
        element->address = stored.address;
        element->dataSize = stored.size;
        return STDFU_NOERROR;
    });
}

// Replaces the image with its filtered form, so a caller that still needs the full image must
// duplicate it first. The last parameter is ignored.
DfuResult STDFUFILES_FilterImageForOperation(DfuHandle image, const DfuMapping* mapping,
                                             std::uint32_t operation, bool /*flag*/) {
    if (!mapping)
        return STDFUFILES_ERROR_BAD_PARAMETER;
    return WithImage(image, [&](DfuseImage& found) {
        auto filtered = velmar::FilterImage(found, *mapping, operation);
        if (!filtered)
            return filtered.error().code;
        // Assigned only after the filter succeeded; on an error the image keeps its former
        // content.
        found = std::move(filtered).value();
        return STDFU_NOERROR;
    });
}
