#include "resources/qt_resource_module.h"

#include <QFile>
#include <QResource>
#include <QString>
#include <atomic>
#include <stdexcept>

#include "resources/resource_file_check.h"

namespace velmar {

namespace {

StringTable ReadTable(const std::string& resourcePath) {
    QFile file(QString::fromStdString(resourcePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return StringTable::Parse(
        std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

}  // namespace

QtResourceModule::QtResourceModule(std::string root, std::string file)
    : root_(std::move(root)), file_(std::move(file)) {}

QtResourceModule::~QtResourceModule() {
    if (!pack_.empty())
        QResource::unregisterResource(pack_.data(), QString::fromStdString(root_));
}

std::shared_ptr<QtResourceModule> QtResourceModule::Program() {
    static const std::shared_ptr<QtResourceModule> program = [] {
        std::shared_ptr<QtResourceModule> module(new QtResourceModule("/velmar/program", ""));
        const std::string path = module->Path("strings/table.strtab");
        if (!QFile::exists(QString::fromStdString(path)))
            throw std::runtime_error("the program's string table " + path + " is not built in");
        module->strings_ = ReadTable(path);
        return module;
    }();
    return program;
}

std::shared_ptr<QtResourceModule> QtResourceModule::LoadPack(const std::string& path) {
    // Each pack gets a root of its own, so two packs never shadow each other.
    static std::atomic<int> nextPack{0};
    std::string root = "/velmar/pack" + std::to_string(nextPack++);
    // The resource system trusts every offset in the file, so the pack is read
    // once, its whole structure checked, and exactly those bytes registered: a
    // damaged pack is no pack, and the file cannot change after the check.
    std::vector<std::uint8_t> bytes;
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly) || file.size() > qint64{kMaxResourceFileBytes})
            return nullptr;
        // At most the size just checked, even if the file grows meanwhile.
        const QByteArray content = file.read(file.size());
        bytes.assign(content.begin(), content.end());
    }
    if (CheckResourceFile(bytes))
        return nullptr;
    std::shared_ptr<QtResourceModule> module(new QtResourceModule(root, path));
    module->pack_ = std::move(bytes);
    if (!QResource::registerResource(module->pack_.data(), QString::fromStdString(root))) {
        module->pack_.clear();
        return nullptr;
    }
    try {
        module->strings_ = ReadTable(module->Path("strings/table.strtab"));
    } catch (const std::runtime_error&) {
        // A damaged table is treated like a pack that lacks its strings.
        module->strings_ = {};
    }
    return module;
}

std::string QtResourceModule::Path(std::string_view relative) const {
    return ":" + root_ + "/" + std::string(relative);
}

}  // namespace velmar
