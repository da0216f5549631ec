#pragma once
// The rules of STDFUFILES_FilterImageForOperation (documented in dfu_files.h) as a
// function on image values.
#include <cstdint>

#include "platform/dfu/dfu_error.h"
#include "platform/dfu/dfu_types.h"
#include "platform/dfu/dfuse_format.h"

namespace velmar {

DfuOutcome<DfuseImage> FilterImage(const DfuseImage& image, const DfuMapping& mapping,
                                   std::uint32_t operation);

}  // namespace velmar
