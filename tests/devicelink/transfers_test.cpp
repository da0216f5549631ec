// The transfers' own steps that need no device: the package and its DfuSe file,
// and the small transfer files that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbpackage/package_builder.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/dfu/dfu_files.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"
#include "support/scoped_port.h"
#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGpsl(dir_.File("DFUpdate_corvane"));
        g_gpsl.m_baseDir = dir_.path().string() + "/";
        g_gpsl.m_workDir = dir_.File("work");
        fs::create_directory(g_gpsl.m_workDir);
        g_operationFailed.store(0);
    }
    std::string Base() const { return g_gpsl.WorkPath("Velmar210DB"); }

    test::TempDir dir_;
    MemoryProgressBar bar_;
    const test::ScopedPort<SetProgressBar> barPort_{&bar_};
};

TEST_F(Transfers, PackageWithoutDecryptedDatabaseWritesNoDfuFile) {
    EXPECT_EQ(g_gpsl.PrepareDatabase(Base()).result, "DB FILE OPEN ERROR");
    EXPECT_FALSE(fs::exists(Base() + ".dfu"));
}

TEST_F(Transfers, PackageGoesWholeToAddressZeroOfTargetOne) {
    std::ofstream(fs::path(g_gpsl.m_workDir) / "diofoc1hkn7gqx63p4.bin")
        << "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n1,0.25,52.25,1,30,2,0,a\n";
    ASSERT_EQ(g_gpsl.PrepareDatabase(Base()).result, Base());

    DfuHandle file = 0;
    std::uint8_t images = 0;
    ASSERT_EQ(
        STDFUFILES_OpenExistingDFUFile(Base() + ".dfu", &file, nullptr, nullptr, nullptr, &images),
        STDFU_NOERROR);
    ASSERT_EQ(images, 1);
    DfuHandle image = 0;
    ASSERT_EQ(STDFUFILES_ReadImageFromDFUFile(file, 0, &image), STDFU_NOERROR);
    STDFUFILES_CloseDFUFile(file);
    std::uint8_t alternate = 0;
    std::uint32_t elements = 0;
    DfuImageElement element;
    EXPECT_EQ(STDFUFILES_GetImageAlternate(image, &alternate), STDFU_NOERROR);
    EXPECT_EQ(STDFUFILES_GetImageNbElement(image, &elements), STDFU_NOERROR);
    EXPECT_EQ(STDFUFILES_GetImageElement(image, 0, &element), STDFU_NOERROR);
    STDFUFILES_DestroyImage(&image);
    EXPECT_EQ(alternate, 1);
    EXPECT_EQ(elements, 1u);
    EXPECT_EQ(element.address, 0u);
    EXPECT_EQ(element.dataSize, fs::file_size(Base() + ".bin"));
}

TEST_F(Transfers, PackageThatWouldReachTheDateBlockIsRefusedAndRemoved) {
    // One record a tile, 24 bytes each: 170 000 of them end past 0x003E0000.
    {
        std::ofstream list(fs::path(g_gpsl.m_workDir) / "diofoc1hkn7gqx63p4.bin");
        list << "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n";
        for (int i = 0; i < 170000; ++i)
            list << "0," << (i % 3000) / 10.0 << ',' << (i / 3000) / 10.0 << ",1,0,0,0,\n";
    }
    // The list's check refuses it before any package is written, in the words
    // of velmar-db check.
    const CGPSL::PreparedDatabase prepared = g_gpsl.PrepareDatabase(Base());
    EXPECT_EQ(prepared.result, velmar::kPackageNotCameraList);
    ASSERT_TRUE(prepared.failure);
    EXPECT_NE(prepared.failure->Text().find("the camera list holds 170000 cameras; the Velmar210 "
                                            "has room for about "),
              std::string::npos)
        << prepared.failure->Text();
    EXPECT_FALSE(fs::exists(Base() + ".bin"));
    EXPECT_FALSE(fs::exists(Base() + ".dfu"));
}

TEST_F(Transfers, TransferFilesThatCannotBeWrittenFailWithoutWaiting) {
    // Nothing can be written into a folder that does not exist; the transfers
    // must then neither start an operation nor wait for one.
    g_gpsl.m_workDir = dir_.File("missing");
    EXPECT_NE(g_gpsl.ReadIdentity(), 0);
    EXPECT_EQ(g_operationFailed.load(), 1u);
    EXPECT_NE(bar_.Snapshot().text.find("connectTest.bin"), std::string::npos);
    EXPECT_NE(g_gpsl.m_failureCause.Get().find("No such file or directory"), std::string::npos)
        << g_gpsl.m_failureCause.Get();
    EXPECT_EQ(bar_.Snapshot().barColor, kRed);
}

TEST_F(Transfers, WorkingFilesAreMadeNewAndPrivateNeverThroughAPlantedLink) {
    std::ofstream(fs::path(g_gpsl.m_workDir) / "diofoc1hkn7gqx63p4.bin")
        << "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n1,0.25,52.25,1,30,2,0,a\n";
    const fs::path victim = dir_.path() / "victim";
    const std::vector<std::string> names = {
        "Velmar210DB.bin", "Velmar210DB.dfu", "Verify.dfu",      "DateClear.dfu",  "DateClear.bin",
        "Date.dfu",        "Date.bin",        "connectTest.bin", "connectTest.dfu"};
    for (const std::string& name : names) {
        std::ofstream(victim) << "keep";
        fs::create_symlink(victim, g_gpsl.WorkPath(name));
    }
    // A leftover regular file open to others is replaced, not reused.
    fs::remove(g_gpsl.WorkPath("Velmar210DB.dfu"));
    std::ofstream(g_gpsl.WorkPath("Velmar210DB.dfu")) << "old";
    fs::permissions(g_gpsl.WorkPath("Velmar210DB.dfu"), fs::perms::all);

    ASSERT_EQ(g_gpsl.PrepareDatabase(Base()).result, Base());
    // No device: the identity read fails after it has written its files.
    g_gpsl.ReadIdentity();

    EXPECT_EQ(test::ReadText(victim.string()), "keep");
    // What the programming needs is made before it starts.
    for (const std::string_view name :
         {"Velmar210DB.bin", "Velmar210DB.dfu", "Verify.dfu", "DateClear.dfu", "Date.dfu"}) {
        SCOPED_TRACE(name);
        const fs::file_status status = fs::symlink_status(g_gpsl.WorkPath(name));
        EXPECT_EQ(status.type(), fs::file_type::regular);
        EXPECT_EQ(status.permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Data files went once their DfuSe files held them, links included.
    for (const std::string_view name :
         {"connectTest.bin", "connectTest.dfu", "DateClear.bin", "Date.bin"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(g_gpsl.WorkPath(name)))) << name;
}

}  // namespace
}  // namespace velmar
