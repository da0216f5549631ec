// velmar-strtab: turns a string source file (KEY<TAB>TEXT lines, UTF-8) into the
// stored UTF-16 string table that resource modules carry.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <exception>

#include "strings/string_table.h"

// Reads the whole source, compiles it in memory and only then touches the output. Returns 2 for a
// wrong argument count and 1 when reading, compiling or writing fails.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("velmar-strtab");
    QCommandLineParser parser;
    parser.setApplicationDescription("Compiles a string source file into a UTF-16 string table.");
    parser.addHelpOption();
    parser.addPositionalArgument("source", "String source file (KEY<TAB>TEXT lines, UTF-8).");
    parser.addPositionalArgument("output", "String table file to write.");
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "velmar-strtab: expected a source file and an output file\n");
        return 2;
    }
    QFile source(args[0]);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velmar-strtab: cannot read %s: %s\n", qPrintable(args[0]),
                     qPrintable(source.errorString()));
        return 1;
    }
    const QByteArray text = source.readAll();
    try {
        // The view borrows the bytes of text without copying them, so text has to stay alive and
        // unchanged while it is in use.
        auto table = velmar::StringTable::ParseSource(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
            args[0].toStdString());
        // Serializing before the output is opened matters because opening truncates: a source that
        // throws here or in the parse leaves an earlier table as it was.
        auto bytes = table.Serialize();
        // The result is not looked at, since a folder that could not be made shows up as a failed
        // open just below.
        QDir().mkpath(QFileInfo(args[1]).absolutePath());
        QFile out(args[1]);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            std::fprintf(stderr, "velmar-strtab: cannot write %s: %s\n", qPrintable(args[1]),
                         qPrintable(out.errorString()));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmar-strtab: %s\n", e.what());
        return 1;
    }
    return 0;
}
