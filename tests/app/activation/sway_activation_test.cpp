// A second start hands its activation token to the running window, which asks
// the compositor to bring it forward; sway is told to give such a window the
// focus. Another window takes the focus first, so only a granted activation
// can give it back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "desktop_process.h"

namespace velmar::test {
namespace {

constexpr int kWaitMs = 30000;    // a window on a loaded machine
constexpr int kRefusedMs = 1000;  // time for an activation that must not come
constexpr uid_t kNobody = 65534;

// The process id of the window that has the focus in sway's tree, if any.
std::optional<qint64> FocusedPid(const QJsonObject& node) {
    if (node.value(QStringLiteral("focused")).toBool() && node.contains(QStringLiteral("pid")))
        return node.value(QStringLiteral("pid")).toInteger();
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (const std::optional<qint64> pid = FocusedPid(child.toObject()))
                return pid;
    return std::nullopt;
}

class SwayActivation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // sway runs as nobody when the tests run as root: it must reach its folder.
        ::chmod(dir_.path().toLocal8Bit().constData(), 0711);
        compositorHome_ = dir_.filePath(QStringLiteral("compositor"));
        ASSERT_TRUE(QDir().mkpath(compositorHome_));
        ::chmod(compositorHome_.toLocal8Bit().constData(), 0700);
        const QString config = compositorHome_ + QStringLiteral("/config");
        {
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("focus_on_window_activation focus\n");
        }
        const bool root = ::getuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(compositorHome_.toLocal8Bit().constData(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(config.toLocal8Bit().constData(), kNobody, kNobody), 0);
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositorHome_);
        env.insert(QStringLiteral("HOME"), compositorHome_);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        compositor_.setProcessEnvironment(env);
        compositor_.setProcessChannelMode(QProcess::MergedChannels);
        compositor_.setStandardOutputFile(dir_.filePath(QStringLiteral("sway.log")));
        const QStringList sway{QStringLiteral("sway"), QStringLiteral("-c"), config};
        if (root)
            compositor_.start(
                QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + sway);
        else
            compositor_.start(sway.front(), sway.mid(1));
        ASSERT_TRUE(compositor_.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QDir folder(compositorHome_);
                const QStringList sockets = folder.entryList({"wayland-?"}, QDir::System);
                const QStringList ipc = folder.entryList({"sway-ipc.*.sock"}, QDir::System);
                if (sockets.isEmpty() || ipc.isEmpty())
                    return false;
                waylandSocket_ = folder.filePath(sockets.front());
                ipcSocket_ = folder.filePath(ipc.front());
                return true;
            },
            kWaitMs))
            << "sway did not start: " << Log().toStdString();
    }

    void TearDown() override {
        for (QProcess* window : {&first_, &other_}) {
            window->kill();
            window->waitForFinished();
        }
        compositor_.kill();
        compositor_.waitForFinished();
    }

    QString Log() const {
        QFile file(dir_.filePath(QStringLiteral("sway.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The environment of a window user `name`: folders of its own, so that two
    // windows run side by side, on the compositor's display.
    QProcessEnvironment WindowEnvironment(const QString& name) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "XDG_ACTIVATION_TOKEN"})
            env.remove(QLatin1String(variable));
        const QString home = dir_.filePath(name);
        for (const char* variable :
             {"XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = home + QLatin1Char('/') + QLatin1String(variable);
            QDir().mkpath(folder);
            ::chmod(folder.toLocal8Bit().constData(), 0700);
            env.insert(QLatin1String(variable), folder);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket_);
        return env;
    }

    void StartWindow(QProcess& window, const QString& name) {
        window.setProcessEnvironment(WindowEnvironment(name));
        window.start(DistProgram("DFUpdate_corvane"),
                     {"--emulate=" + dir_.filePath(name + QStringLiteral(".bin"))});
        ASSERT_TRUE(window.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Focused() == window.processId(); }, kWaitMs))
            << name.toStdString() << " never had the focus; " << Log().toStdString();
    }

    std::optional<qint64> Focused() const {
        QProcess swaymsg;
        swaymsg.start(QStringLiteral("swaymsg"), {"-s", ipcSocket_, "-t", "get_tree", "-r"});
        if (!swaymsg.waitForFinished(kWaitMs) || swaymsg.exitCode() != 0)
            return std::nullopt;
        return FocusedPid(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object());
    }

    // A token as a launcher gets one from the compositor.
    QString Token() const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket_);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(VELMAR_ACTIVATION_TOKEN_TOOL), {});
        if (!tool.waitForFinished(kWaitMs) || tool.exitCode() != 0)
            return {};
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    // The first window's user starts the program again, with `token` (empty:
    // none); it hands the token on and ends.
    void StartAgain(const QString& token) {
        QProcessEnvironment env = WindowEnvironment(QStringLiteral("first"));
        if (!token.isEmpty())
            env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(DistProgram("DFUpdate_corvane"), {});
        ASSERT_TRUE(second.waitForFinished(kWaitMs));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    }

    QTemporaryDir dir_;
    QString compositorHome_;
    QString waylandSocket_;
    QString ipcSocket_;
    QProcess compositor_;
    QProcess first_;
    QProcess other_;
};

TEST_F(SwayActivation, OnlyAGrantedTokenBringsTheWindowForward) {
    StartWindow(first_, QStringLiteral("first"));
    StartWindow(other_, QStringLiteral("other"));

    // Without a token, or with one the compositor never gave, the window that
    // has the focus keeps it.
    for (const QString& token : {QString(), QStringLiteral("not-from-this-compositor")}) {
        SCOPED_TRACE(token.toStdString());
        StartAgain(token);
        QTest::qWait(kRefusedMs);
        EXPECT_EQ(Focused(), other_.processId());
    }

    const QString token = Token();
    ASSERT_FALSE(token.isEmpty()) << "the compositor gave no token";
    StartAgain(token);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Focused() == first_.processId(); }, kWaitMs))
        << "the running window did not come forward; " << Log().toStdString();
    EXPECT_EQ(first_.state(), QProcess::Running) << first_.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace velmar::test
