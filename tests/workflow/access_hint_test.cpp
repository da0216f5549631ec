// A device that is present but may not be opened: the status says so and what
// to do while the worker waits for a device, and gives way when that is over.
#include "workflow/access_hint.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/usb/usb_backend.h"
#include "workflow/timer_handler.h"
#include "workflow_fixture.h"

namespace velmar::testing {
namespace {

// Discovery's view of the bus, set by the test.
class BusWithOneDevice : public UsbBackend {
public:
    std::vector<DfuInterfaceInfo> Enumerate() override { return present; }
    UsbError Open(std::string_view, std::unique_ptr<UsbDevice>*) override {
        return UsbError::Access;
    }
    void Set(std::optional<UsbError> device) {
        present.clear();
        if (!device)
            return;
        DfuInterfaceInfo info;
        info.path = "usb-1-1-if0";
        info.openFailure = *device;
        if (*device == UsbError::None) {
            info.description = "Velmar210";
            info.alternates = {{1, "@Velmar210 Data /0x00000000/1024*004Kg"}};
        } else
            info.openError = UsbErrorText(*device);
        present.push_back(info);
    }
    std::vector<DfuInterfaceInfo> present;
};

class AccessHint : public WorkflowTest {
protected:
    void TearDown() override {
        ForgetAccessHint();
        WorkflowTest::TearDown();
    }
    BusWithOneDevice bus_;
    const test::ScopedPort<SetUsbBackend> busPort_{&bus_};
};

TEST_F(AccessHint, ShownWhileTheDeviceCannotBeOpenedAndGoneWhenItIsUnplugged) {
    g_gpsl.m_status.Set("Connect the Velmar210.");
    bus_.Set(UsbError::Access);
    OnViewTimer(window_, kDeviceTimer);
    // Tests run from a build folder, a portable program folder: the hint is the
    // command that installs the rule shipped beside the program.
    const std::string rule =
        (std::filesystem::path(ExecutablePath()).parent_path() / "70-velmar210.rules").string();
    EXPECT_EQ(g_gpsl.m_status.Get(), AccessHintText(false, rule));
    EXPECT_NE(g_gpsl.m_status.Get().find("No permission to open the Velmar210."),
              std::string::npos);
    EXPECT_EQ(window_.invalidations, 1);
    EXPECT_FALSE(Signalled(g_stepEvent));  // the worker goes on waiting
    EXPECT_TRUE(window_.killed.empty());

    OnViewTimer(window_, kDeviceTimer);  // still so: nothing to repaint
    EXPECT_EQ(window_.invalidations, 1);

    bus_.Set(std::nullopt);  // unplugged: back to what the worker said
    OnViewTimer(window_, kDeviceTimer);
    EXPECT_EQ(g_gpsl.m_status.Get(), "Connect the Velmar210.");
    EXPECT_EQ(window_.invalidations, 2);
}

TEST_F(AccessHint, DeviceThatOpensEndsTheWait) {
    g_gpsl.m_status.Set("Connect the Velmar210.");
    bus_.Set(UsbError::Access);
    OnViewTimer(window_, kDeviceTimer);
    bus_.Set(UsbError::None);  // the rule is in place and the device plugged in again
    OnViewTimer(window_, kDeviceTimer);
    EXPECT_TRUE(Signalled(g_stepEvent));
    EXPECT_EQ(window_.killed, std::vector<int>{kDeviceTimer});
    // The worker sets the status from here on; a later wait starts afresh.
    g_gpsl.m_status.Set("the Velmar210 connect ..");
    bus_.Set(std::nullopt);
    OnViewTimer(window_, kDeviceTimer);
    EXPECT_EQ(g_gpsl.m_status.Get(), "the Velmar210 connect ..");
}

TEST_F(AccessHint, OtherOpenFailuresShowNoHint) {
    g_gpsl.m_status.Set("Connect the Velmar210.");
    bus_.Set(UsbError::Busy);
    OnViewTimer(window_, kDeviceTimer);
    EXPECT_EQ(g_gpsl.m_status.Get(), "Connect the Velmar210.");
    EXPECT_EQ(window_.invalidations, 0);
}

TEST_F(AccessHint, TextNamesTheRuleOrTheCommandThatInstallsIt) {
    struct Case {
        bool installed;
        const char* rule;
        const char* shown;  // how the path appears in the text
    };
    const Case cases[] = {
        {true, "/usr/lib/udev/rules.d/70-velmar210.rules",
         "Rule: /usr/lib/udev/rules.d/70-velmar210.rules"},
        {false, "/opt/velmar/70-velmar210.rules",
         "sudo install -m 644 -t /etc/udev/rules.d \\\n/opt/velmar/70-velmar210.rules"},
        // The command stays one shell word whatever the folder is called.
        {false, "/home/a b/70-velmar210.rules", "\\\n'/home/a b/70-velmar210.rules'"},
        {false, "/home/it's/70-velmar210.rules", "\\\n'/home/it'\\''s/70-velmar210.rules'"},
        {false, "/tmp/$(reboot)/70-velmar210.rules", "\\\n'/tmp/$(reboot)/70-velmar210.rules'"},
    };
    for (const Case& c : cases) {
        const std::string text = AccessHintText(c.installed, c.rule);
        EXPECT_TRUE(text.starts_with("No permission to open the Velmar210.\n")) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }

    // A language pack's text is used, with the path in place of its %s.
    StringTableModule german({{116, "Keine Berechtigung.\n%s"}});
    const test::ScopedPort<SetResourceModule> pack(&german);
    EXPECT_EQ(AccessHintText(false, "/x/70-velmar210.rules"),
              "Keine Berechtigung.\n/x/70-velmar210.rules");
}

}  // namespace
}  // namespace velmar::testing
