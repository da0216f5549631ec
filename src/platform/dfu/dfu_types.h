#pragma once
// Records, handles and result codes shared by the DFU file library (STDFUFILES_*)
// and the DFU protocol library (STDFUPRT_*). Every call returns a DfuResult;
// callers compare it with STDFU_NOERROR only.
#include <cstdint>
#include <string>
#include <vector>

using DfuResult = std::uint32_t;
// Handles of files, images and operations: 32-bit values, 0 meaning none.
using DfuHandle = std::uint32_t;

inline constexpr DfuResult STDFU_NOERROR = 0x12340000;

// Protocol library results named in the status report.
inline constexpr DfuResult STDFUPRT_ERROR_THREAD = 0x12345001;          // could not start the operation thread
inline constexpr DfuResult STDFUPRT_ERROR_ALREADY_RUNNING = 0x12345007;
inline constexpr DfuResult STDFUPRT_ERROR_BAD_PARAMETER = 0x12345008;
inline constexpr DfuResult STDFUPRT_ERROR_BAD_STATE = 0x12345009;       // device state machine out of step
inline constexpr DfuResult STDFUPRT_ERROR_UNEXPECTED = 0x1234500A;
inline constexpr DfuResult STDFUPRT_ERROR_DFU = 0x1234500B;             // device reported an error status
inline constexpr DfuResult STDFUPRT_ERROR_RETRY = 0x1234500C;
inline constexpr DfuResult STDFUPRT_ERROR_UNSUPPORTED = 0x1234500D;     // firmware lacks the feature

// Operation codes.
inline constexpr std::uint32_t OPERATION_DETACH = 0;
inline constexpr std::uint32_t OPERATION_RETURN = 1;
inline constexpr std::uint32_t OPERATION_UPLOAD = 2;
inline constexpr std::uint32_t OPERATION_ERASE = 3;
inline constexpr std::uint32_t OPERATION_UPGRADE = 4;

struct DfuGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    friend bool operator==(const DfuGuid&, const DfuGuid&) = default;
};

// {3FE809AB-FB91-4CB5-A643-69670D52366E}
inline constexpr DfuGuid kDfuInterfaceGuid{
    0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};
// {CB979912-5029-420A-AEB1-34FC0A7D5726}
inline constexpr DfuGuid kAppInterfaceGuid{
    0xCB979912, 0x5029, 0x420A, {0xAE, 0xB1, 0x34, 0xFC, 0x0A, 0x7D, 0x57, 0x26}};

// The last DFU status a device answered.
struct DfuDeviceStatus {
    std::uint8_t bStatus = 0;
    std::uint32_t bwPollTimeout = 0;
    std::uint8_t bState = 0;
    std::uint8_t iString = 0;
};

// One operation, exchanged with the protocol library.
struct DfuOperationContext {
    DfuGuid dfuInterfaceGuid = kDfuInterfaceGuid;
    DfuGuid appInterfaceGuid = kAppInterfaceGuid;
    std::uint32_t operation = 0;
    std::uint32_t launchFlags = 0;  // always 0 from the updater
    DfuHandle image = 0;
    std::string devicePath;         // at most 260 characters
    std::uint8_t percent = 0;       // 0..100; 100 only when the operation is complete
    std::uint16_t transferSize = 0;
    DfuDeviceStatus lastStatus;
    std::uint32_t currentRequest = 0;
    std::uint32_t currentBlock = 0;
    std::uint32_t currentLength = 0;
    DfuResult errorCode = STDFU_NOERROR;
    std::string errorText;  // on failure: what failed and where, for tools and logs
    // Set once the device took a request that changes its memory (an erase or
    // a block of data); a request it stalled changed nothing. A request that
    // went out but got no answer counts: the device may have acted on it.
    bool memoryChanged = false;
    // An upgrade: every block was written and acknowledged (what follows only
    // brings the device back to idle).
    bool allWritten = false;
};

// One element of an image: data placed at a start address. The caller owns `data`.
struct DfuImageElement {
    std::uint32_t address = 0;
    std::uint32_t dataSize = 0;
    std::uint8_t* data = nullptr;
};

// Sector type bits of a memory layout.
inline constexpr std::uint8_t kSectorReadable = 1;
inline constexpr std::uint8_t kSectorErasable = 2;
inline constexpr std::uint8_t kSectorWriteable = 4;

struct DfuMappingSector {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;  // kSector* bits
};

// The memory layout of one alternate setting (target) of a device.
struct DfuMapping {
    std::uint8_t alternate = 0;
    std::string name;
    std::vector<DfuMappingSector> sectors;
};
