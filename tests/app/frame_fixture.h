#pragma once
// A program folder of its own for each window test, with the program's English
// module current, and the main frame shown without a worker.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/language.h"
#include "app/main_frame.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "platform/resource_module.h"
#include "support/scoped_port.h"

namespace velmar::test {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path().toStdString() + "/";
        velmar::ResetGpsl(folder_ + "DFUpdate_corvane");
        velmar::UseProgramModule();
    }
    void TearDown() override {
        frame_.reset();
        velmar::UseProgramModule();
    }

    // A frame whose view lays itself out but starts no worker, once it is on
    // the screen and has its progress bar.
    CMainFrame& ShowFrame(int waitMs = 5000) {
        CMainFrame::Options options;
        options.view.startWorker = false;
        frame_ = std::make_unique<CMainFrame>(options);
        frame_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame_.get(), waitMs));
        EXPECT_TRUE(QTest::qWaitFor([] { return g_progressBar.window() != nullptr; }, waitMs));
        return *frame_;
    }

    // Whichever module a test makes current is undone afterwards.
    const ScopedPort<SetResourceModule> strings_{nullptr};
    QTemporaryDir dir_;
    std::string folder_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace velmar::test
