#pragma once
// The DFU file library: DfuSe images and files, reached through 32-bit handles.
// The library keeps its own copy of every element's data; callers own what they
// pass in and what they receive.
#include <cstdint>
#include <string_view>

#include "platform/dfu/dfu_types.h"

// Results of the file library besides STDFU_NOERROR. They lie in a block of
// their own (0x123460xx) so that they never collide with the protocol results.
inline constexpr DfuResult STDFUFILES_ERROR_BAD_PARAMETER =
    0x12346001;  // null out pointer, bad rank, name
inline constexpr DfuResult STDFUFILES_ERROR_BAD_HANDLE =
    0x12346002;  // unknown, stale or wrong kind
inline constexpr DfuResult STDFUFILES_ERROR_WRONG_MODE =
    0x12346003;  // write to a read file or back
inline constexpr DfuResult STDFUFILES_ERROR_FILE_OPEN =
    0x12346004;  // cannot open or create the file
inline constexpr DfuResult STDFUFILES_ERROR_FILE_READ = 0x12346005;
inline constexpr DfuResult STDFUFILES_ERROR_FILE_WRITE = 0x12346006;
inline constexpr DfuResult STDFUFILES_ERROR_BAD_SIGNATURE =
    0x12346007;                                                        // "DfuSe", "Target" or "UFD"
inline constexpr DfuResult STDFUFILES_ERROR_BAD_VERSION = 0x12346008;  // prefix version or bcdDFU
inline constexpr DfuResult STDFUFILES_ERROR_BAD_SUFFIX = 0x12346009;   // suffix length
inline constexpr DfuResult STDFUFILES_ERROR_BAD_CRC = 0x1234600A;
inline constexpr DfuResult STDFUFILES_ERROR_BAD_LENGTH =
    0x1234600B;                                                     // sizes disagree with the file
inline constexpr DfuResult STDFUFILES_ERROR_NO_IMAGE = 0x1234600C;  // image index beyond the count
inline constexpr DfuResult STDFUFILES_ERROR_TOO_LARGE =
    0x1234600D;  // a field cannot hold the value
inline constexpr DfuResult STDFUFILES_ERROR_BAD_OPERATION =
    0x1234600E;  // filter: not upload/erase/upgrade
inline constexpr DfuResult STDFUFILES_ERROR_WRONG_TARGET =
    0x1234600F;  // image and mapping differ in alternate
inline constexpr DfuResult STDFUFILES_ERROR_OUTSIDE_MAPPING =
    0x12346010;  // element outside every sector
inline constexpr DfuResult STDFUFILES_ERROR_SECTOR_ACCESS =
    0x12346011;                                                    // sector lacks the needed bit
inline constexpr DfuResult STDFUFILES_ERROR_OVERLAP = 0x12346012;  // upgrade elements overlap
inline constexpr DfuResult STDFUFILES_ERROR_BAD_LAYOUT =
    0x12346013;  // memory-layout string refused

// Writes an empty DfuSe file at `path` at once; appended images reach the file
// when it is closed. When the file cannot be written (here or at the close),
// errno tells why.
DfuResult STDFUFILES_CreateNewDFUFile(std::string_view path, DfuHandle* file, std::uint16_t vendor,
                                      std::uint16_t product, std::uint16_t release);
// vendor, product, release and imageCount may be null.
DfuResult STDFUFILES_OpenExistingDFUFile(std::string_view path, DfuHandle* file,
                                         std::uint16_t* vendor, std::uint16_t* product,
                                         std::uint16_t* release, std::uint8_t* imageCount);
// Reads and checks the whole file at once; a damaged file gives the result of the
// failed check (BAD_SIGNATURE, BAD_VERSION, BAD_SUFFIX, BAD_CRC, BAD_LENGTH).
// Then each read gives a new, independent image handle.
DfuResult STDFUFILES_ReadImageFromDFUFile(DfuHandle file, int index, DfuHandle* image);
// Copies the image as it is now into a file made by STDFUFILES_CreateNewDFUFile.
DfuResult STDFUFILES_AppendImageToDFUFile(DfuHandle file, DfuHandle image);
// Releases the file handle; a created file is then written complete to disk.
DfuResult STDFUFILES_CloseDFUFile(DfuHandle file);

DfuResult STDFUFILES_CreateImage(DfuHandle* image, std::uint8_t alternate);
DfuResult STDFUFILES_DuplicateImage(DfuHandle image, DfuHandle* copy);
// Releases the image and sets *image to 0.
DfuResult STDFUFILES_DestroyImage(DfuHandle* image);
DfuResult STDFUFILES_GetImageAlternate(DfuHandle image, std::uint8_t* alternate);
DfuResult STDFUFILES_SetImageName(DfuHandle image, std::string_view name);
DfuResult STDFUFILES_GetImageNbElement(DfuHandle image, std::uint32_t* count);
// Inserts (insert = true; rank up to the count) or replaces (rank below the
// count) the element at `rank`, copying its data.
DfuResult STDFUFILES_SetImageElement(DfuHandle image, std::uint32_t rank, bool insert,
                                     DfuImageElement element);
// With element->data null, fills address and dataSize. Otherwise element->dataSize
// is the length of the caller's buffer: when it holds the element, the data is
// copied into it and dataSize set to the element's length; when it is too short,
// nothing is copied (STDFUFILES_ERROR_BAD_PARAMETER). Elements of an erase plan
// read as 0xFF.
DfuResult STDFUFILES_GetImageElement(DfuHandle image, std::uint32_t rank, DfuImageElement* element);
// Trims `image` to what `operation` does on the target that `mapping` describes.
// On any refusal the image is left unchanged.
//  - The image's alternate setting must equal mapping->alternate (WRONG_TARGET).
//  - Every element of non-zero length must lie wholly inside sectors of the
//    mapping (OUTSIDE_MAPPING), and every sector it touches must carry the bit the
//    operation needs: readable for OPERATION_UPLOAD, erasable for OPERATION_ERASE,
//    writeable for OPERATION_UPGRADE (SECTOR_ACCESS). Nothing is moved or cut to
//    make an element fit.
//  - Elements of length 0 touch no memory: they are kept for upload and upgrade
//    and add no sector to an erase.
//  - OPERATION_UPLOAD and OPERATION_UPGRADE keep the elements as they are, in
//    order; an upgrade whose elements overlap is refused (OVERLAP), since flash
//    written twice without an erase in between is corrupted.
//  - OPERATION_ERASE replaces the elements with one element per sector that the
//    image touches, in ascending address order: the sector's address and size,
//    without data of its own (its bytes read as 0xFF, what the sector holds once
//    erased).
//  - Any other operation is refused (BAD_OPERATION). `flag` is accepted and has no
//    effect.
DfuResult STDFUFILES_FilterImageForOperation(DfuHandle image, const DfuMapping* mapping,
                                             std::uint32_t operation, bool flag);
