#pragma once
// The DFU libraries as the device link calls them.
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/dfu/dfu_types.h"
