#pragma once
// The DFU file library: DfuSe images and files, reached through 32-bit handles.
// The library keeps its own copy of every element's data; callers own what they
// pass in and what they receive.
#include <cstdint>
#include <string_view>

#include "platform/dfu/dfu_types.h"

DfuResult STDFUFILES_CreateNewDFUFile(std::string_view path, DfuHandle* file, std::uint16_t vendor,
                                      std::uint16_t product, std::uint16_t release);
// vendor, product, release and imageCount may be null.
DfuResult STDFUFILES_OpenExistingDFUFile(std::string_view path, DfuHandle* file,
                                         std::uint16_t* vendor, std::uint16_t* product,
                                         std::uint16_t* release, std::uint8_t* imageCount);
DfuResult STDFUFILES_ReadImageFromDFUFile(DfuHandle file, int index, DfuHandle* image);
DfuResult STDFUFILES_AppendImageToDFUFile(DfuHandle file, DfuHandle image);
DfuResult STDFUFILES_CloseDFUFile(DfuHandle file);

DfuResult STDFUFILES_CreateImage(DfuHandle* image, std::uint8_t alternate);
DfuResult STDFUFILES_DuplicateImage(DfuHandle image, DfuHandle* copy);
DfuResult STDFUFILES_DestroyImage(DfuHandle* image);
DfuResult STDFUFILES_GetImageAlternate(DfuHandle image, std::uint8_t* alternate);
DfuResult STDFUFILES_SetImageName(DfuHandle image, std::string_view name);
DfuResult STDFUFILES_GetImageNbElement(DfuHandle image, std::uint32_t* count);
// Inserts (insert = true) or replaces the element at `rank`, copying its data.
DfuResult STDFUFILES_SetImageElement(DfuHandle image, std::uint32_t rank, bool insert,
                                     DfuImageElement element);
// With element->data null, fills address and dataSize; otherwise also copies
// dataSize bytes into element->data.
DfuResult STDFUFILES_GetImageElement(DfuHandle image, std::uint32_t rank, DfuImageElement* element);
// Trims `image` to what `operation` does on the target that `mapping` describes.
DfuResult STDFUFILES_FilterImageForOperation(DfuHandle image, const DfuMapping* mapping,
                                             std::uint32_t operation, bool flag);
