#include "strings/qt_resource_module.h"

#include <QFile>
#include <QResource>
#include <QString>
#include <atomic>
#include <stdexcept>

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
    if (!file_.empty())
        QResource::unregisterResource(QString::fromStdString(file_), QString::fromStdString(root_));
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
    // A file without the resource magic is no pack. Checked here because the
    // resource system does not free what it read of an empty file it refuses.
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != "qres")
            return nullptr;
    }
    if (!QResource::registerResource(QString::fromStdString(path), QString::fromStdString(root)))
        return nullptr;
    std::shared_ptr<QtResourceModule> module(new QtResourceModule(root, path));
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
