/*
 * Gives the workflow tests a window that records calls, a protocol library that plays back
 * scripted progress and errors, and a fresh program folder with reset global state. An operation
 * enters the scripted library through Launch, which files a copy of its context under a new
 * handle. GetStatus then moves that copy forward or into an error, SetProgress sets it directly,
 * and Stop hands out its last state and forgets it. One mutex guards these calls, because the
 * polling side and the test may be on different threads.
 */
#include "workflow_fixture.h"

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/memory_layout.h"

namespace velmar::testing {

// The whole-update tests compare statuses with these texts word for word, so a changed text here
// has to be changed there too.
StringTableModule EnglishStrings() {
    return StringTableModule({
        {105, "Connect the Velmar210."},
        {106, "Please Wait...."},
        {109, "the Velmar210 connect .."},
        {110, "Downloading data"},
        {111, "Download complete."},
        {112, "Update Failed."},
        {113, "Internet error."},
        {114, "Velmar210 Updater Error"},
        {57344, "DFUpdate_Tessaro"},
    });
}

void RecordingWindow::SetTimer(int id, unsigned periodMs) {
    running[id] = periodMs;
}

// The id is noted even when no such timer was running, so tests can also see needless calls.
void RecordingWindow::KillTimer(int id) {
    running.erase(id);
    killed.push_back(id);
}

void RecordingWindow::Invalidate() {
    ++invalidations;
}

void RecordingWindow::MessageBox(std::string_view text, std::string_view caption,
                                 MessageIcon icon) {
    boxes.push_back({std::string(text), std::string(caption), icon});
}

ScriptedOperations::ScriptedOperations() {
    DfuOutcome<DfuMapping> firmware =
        ParseMemoryLayout("@Internal Flash /0x08000000/04*016Ka,01*064Ka,07*128Ka", 0);
    // 1024 sectors of 4 KiB make 4 MiB, addresses 0 to 0x003FFFFF, on alternate setting 1. The
    // program flash above is setting 0.
    DfuOutcome<DfuMapping> data = ParseMemoryLayout("@Velmar210 Data /0x00000000/1024*004Kg", 1);
    mapping_.push_back(firmware.value());
    mapping_.push_back(data.value());
}

// The caller gets a pointer into this object's own storage, which is why DestroyMapping only
// clears the pointer and frees nothing.
DfuResult ScriptedOperations::CreateMapping(std::string_view, DfuMapping** mapping,
                                            std::uint32_t* count) {
    if (mappingResult != STDFU_NOERROR)
        return mappingResult;
    *mapping = mapping_.data();
    *count = static_cast<std::uint32_t>(mapping_.size());
    return STDFU_NOERROR;
}

DfuResult ScriptedOperations::DestroyMapping(DfuMapping** mapping) {
    *mapping = nullptr;
    return STDFU_NOERROR;
}

DfuResult ScriptedOperations::Launch(const DfuOperationContext* context, DfuHandle* operation) {
    std::lock_guard lock(mutex_);
    // Without failLaunchOf the scripted error meets every launch, otherwise only that operation. A
    // refused launch is not recorded and gets no handle.
    if (launchResult != STDFU_NOERROR && (!failLaunchOf || *failLaunchOf == context->operation))
        return launchResult;
    launches.push_back(*context);
    *operation = next_++;
    DfuOperationContext running = *context;
    running.percent = 0;
    running.errorCode = STDFU_NOERROR;
    running.transferSize = 2048;
    operations_[*operation] = running;
    return STDFU_NOERROR;
}

DfuResult ScriptedOperations::GetStatus(DfuHandle operation, DfuOperationContext* context) {
    std::lock_guard lock(mutex_);
    auto it = operations_.find(operation);
    if (it == operations_.end()) {
        context->errorCode = STDFUPRT_ERROR_BAD_PARAMETER;
        return STDFUPRT_ERROR_BAD_PARAMETER;
    }
    DfuOperationContext& running = it->second;
    // With a step of 0 the progress moves only through SetProgress. Once an error is set, the
    // percentage stands still.
    if (advancePerPoll > 0 && running.errorCode == STDFU_NOERROR) {
        running.percent =
            static_cast<std::uint8_t>(std::min<int>(100, running.percent + advancePerPoll));
        // The limit itself still passes: with errorAtPercent 50 and steps of 25, the polls give
        // 25, 50 and then the error at 75.
        if (errorInOperation == running.operation && running.percent > errorAtPercent) {
            running.errorCode = errorCode;
            running.lastStatus.bState = 10;
            running.lastStatus.bStatus = 4;
        }
    }
    *context = running;
    // A failed operation is still a successful query; its error travels in the context's
    // errorCode.
    return STDFU_NOERROR;
}

DfuResult ScriptedOperations::Stop(DfuHandle operation, DfuOperationContext* context) {
    std::lock_guard lock(mutex_);
    // Noted before the lookup, so stopping an unknown handle is recorded too.
    stopped.push_back(operation);
    auto it = operations_.find(operation);
    if (it == operations_.end())
        return STDFUPRT_ERROR_BAD_PARAMETER;
    *context = it->second;
    operations_.erase(it);
    return STDFU_NOERROR;
}

DfuHandle ScriptedOperations::Start(std::uint32_t operation, DfuHandle image) {
    DfuOperationContext context;
    context.operation = operation;
    context.image = image;
    DfuHandle handle = 0;
    // The result is dropped: a refused launch shows as the handle 0.
    Launch(&context, &handle);
    return handle;
}

void ScriptedOperations::SetProgress(DfuHandle operation, std::uint8_t percent, DfuResult error) {
    std::lock_guard lock(mutex_);
    operations_.at(operation).percent = percent;
    operations_.at(operation).errorCode = error;
}

void WorkflowTest::SetUp() {
    programFolder_.emplace();
    programDir_ = programFolder_->path();
    ResetGpsl((programDir_ / "DFUpdate_corvane").string());
    g_gpsl.m_baseDir = programDir_.string() + "/";
    // Only the path is set. The folder is not created, so a test decides whether it exists before
    // the update.
    g_gpsl.m_workDir = (programDir_ / "work").string();
    g_gpsl.m_devicePath = "emu:velmar210:1";

    g_stepEvent.Open();
    g_identityEvent.Open();
    g_showProgress.store(1);
    g_operationFailed.store(0);
    g_updateState.store(Reset);
}

void WorkflowTest::TearDown() {
    // The runners leave the last mapping in place; it goes back where it came from.
    if (g_gpsl.m_mapping != nullptr)
        CurrentOperationPort().DestroyMapping(&g_gpsl.m_mapping);
    g_gpsl.m_operation = 0;
    g_gpsl.m_image = 0;
    g_gpsl.m_mapping = nullptr;
    // A test may leave the program folder read-only.
    std::error_code ignored;
    // Must come before the folder is removed, which needs write permission. The error code keeps a
    // failure here from throwing.
    std::filesystem::permissions(programDir_, std::filesystem::perms::owner_all, ignored);
    programFolder_.reset();
}

DfuHandle WorkflowTest::MakeImage(
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements,
    std::uint8_t alternate) {
    DfuHandle image = 0;
    EXPECT_EQ(STDFUFILES_CreateImage(&image, alternate), STDFU_NOERROR);
    std::uint32_t rank = 0;
    for (const auto& [address, bytes] : elements) {
        // The element takes a pointer to writable bytes, while the caller's are const, so a copy
        // is handed over that lives until the call has returned.
        std::vector<std::uint8_t> copy = bytes;
        DfuImageElement element{address, static_cast<std::uint32_t>(copy.size()), copy.data()};
        EXPECT_EQ(STDFUFILES_SetImageElement(image, rank++, true, element), STDFU_NOERROR);
    }
    return image;
}

std::uint32_t WorkflowTest::ElementCount(DfuHandle image) {
    std::uint32_t count = 0;
    EXPECT_EQ(STDFUFILES_GetImageNbElement(image, &count), STDFU_NOERROR);
    return count;
}

}  // namespace velmar::testing
