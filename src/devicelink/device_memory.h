#pragma once
// The data memory map of the Velmar210 lives with the platform, where the
// emulated device and the tools reach it too.
#include "platform/velmar210_memory.h"
