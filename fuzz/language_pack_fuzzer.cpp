// A language pack file, the whole way the window uses one: load it (structure
// check, registration), then read its string table, its three dialog templates,
// its flag pictures and every other file in it.
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include "app/dialog_template.h"
#include "fuzz_files.h"
#include "resources/qt_resource_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = velmar::fuzz::WriteFile("Lang_FRA.Dll", data, size);
    const auto pack = velmar::QtResourceModule::LoadPack(path);
    if (!pack)
        return 0;
    pack->LoadString(105);
    pack->Text("dialog131/caption");
    for (int id : {100, 130, 131})
        velmar::LoadDialogTemplate(*pack, id);
    for (int id = 144; id <= 150; ++id)
        QImage(QString::fromStdString(pack->Path("bitmaps/" + std::to_string(id) + ".bmp")))
            .isNull();
    QDirIterator files(QString::fromStdString(pack->Path("")).chopped(1), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
    return 0;
}
