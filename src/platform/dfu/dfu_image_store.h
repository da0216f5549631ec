#pragma once
// The live images of the file library, for the other DFU code of this program
// (the protocol library reads an image to write it and fills one it uploads).
// The STDFUFILES_* calls in dfu_files.h work on the same table.
#include <cstddef>
#include <optional>

#include "platform/dfu/dfu_types.h"
#include "platform/dfu/dfuse_format.h"

namespace velmar {

// A copy of the image, or nothing for an unknown handle.
std::optional<DfuseImage> CopyDfuImage(DfuHandle image);
// Replaces the content of a live image; false for an unknown handle.
bool ReplaceDfuImage(DfuHandle image, DfuseImage content);
// A new image handle holding `content`.
DfuHandle AddDfuImage(DfuseImage content);

// How many images and files are live; lets tests find leaked handles.
std::size_t LiveDfuImageCount();
std::size_t LiveDfuFileCount();

}  // namespace velmar
