// velmar-flags: draws the language dialog's seven flag pictures as 16-colour
// bitmap files named after their resource numbers (144.bmp ... 150.bmp), and
// each again at twice the resolution for screens scaled by two (144@2x.bmp ...).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <exception>

#include "bmp4_writer.h"
#include "flag_art.h"

// Returns 2 for a wrong argument count and 1 for any failure while working. The first failure ends
// the run, and pictures finished before it stay in the folder.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("velmar-flags");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Draws the seven flag pictures of the language dialog as 16-colour bitmaps.");
    parser.addHelpOption();
    parser.addPositionalArgument("folder",
                                 "Folder to write 144.bmp to 150.bmp and 144@2x.bmp to "
                                 "150@2x.bmp into.");
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        std::fprintf(stderr, "velmar-flags: expected one output folder\n");
        return 2;
    }
    const QDir folder(args[0]);
    // A folder that already exists counts as success, so the tool can be run again over its own
    // output.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "velmar-flags: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }
    try {
        for (const auto& bitmap : velmar::kFlagBitmaps)
            for (int scale : {1, 2}) {
                // The large picture is sampled from the flag's geometry again, not enlarged from
                // the small one, so its edges gain real detail: 150 x 87 becomes 300 x 174.
                const auto bytes = velmar::EncodeBmp4(
                    velmar::DrawFlag(bitmap.flag, bitmap.width * scale, bitmap.height * scale));
                const QString path =
                    folder.filePath(QString::number(bitmap.id) + (scale == 1 ? ".bmp" : "@2x.bmp"));
                QFile file(path);
                // A write that takes fewer bytes than the encoder produced is treated like a
                // failed open.
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    file.write(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<qint64>(bytes.size())) !=
                        static_cast<qint64>(bytes.size())) {
                    std::fprintf(stderr, "velmar-flags: cannot write %s: %s\n", qPrintable(path),
                                 qPrintable(file.errorString()));
                    return 1;
                }
            }
    } catch (const std::exception& error) {
        // Both the drawing and the encoding report bad sizes or colours by throwing, so one
        // handler serves every flag.
        std::fprintf(stderr, "velmar-flags: %s\n", error.what());
        return 1;
    }
    return 0;
}
