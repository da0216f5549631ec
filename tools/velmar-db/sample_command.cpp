// velmar-db sample: writes a synthetic camera list.
#include <QCommandLineParser>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "sample_generator.h"

namespace velmar::db {
namespace {

// A list beyond this would not fit any device; the limit catches typing slips.
constexpr std::uint64_t kMaxRecords = 10'000'000;

// A usage error: said on stderr under the command's name, exit code 2.
int UsageError(const QStringList& arguments, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(arguments.value(0)), message.c_str());
    return 2;
}

int RunSample(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes a synthetic camera list (decrypted form) with a heading line.");
    const QCommandLineOption records("records", "Number of cameras (default 50000).", "N", "50000");
    const QCommandLineOption seed("seed", "Seed of the generator (default 1).", "S", "1");
    parser.addOption(records);
    parser.addOption(seed);
    parser.addPositionalArgument("OUT.txt", "The camera list to write.");
    if (const auto exit = ParseCommandLine(parser, arguments))
        return *exit;
    if (parser.positionalArguments().size() != 1)
        return UsageError(arguments, "expected one output file, got " +
                                         std::to_string(parser.positionalArguments().size()) +
                                         " arguments");

    SampleOptions options;
    bool ok = false;
    options.records = parser.value(records).toULongLong(&ok);
    if (!ok || options.records == 0 || options.records > kMaxRecords)
        return UsageError(arguments, "--records must be a number from 1 to " +
                                         std::to_string(kMaxRecords) + ", not \"" +
                                         parser.value(records).toStdString() + "\"");
    options.seed = parser.value(seed).toULongLong(&ok);
    if (!ok)
        return UsageError(arguments, "--seed must be a non-negative number, not \"" +
                                         parser.value(seed).toStdString() + "\"");

    const std::string path = parser.positionalArguments().at(0).toStdString();
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return Fail("sample: cannot create " + path + ": " + std::strerror(errno));
    const bool written = WriteSampleList(out.get(), options);
    const int writeError = errno;
    if (!written || std::fclose(out.release()) != 0)
        return Fail("sample: cannot write " + path + ": " +
                    std::strerror(written ? errno : writeError));
    return 0;
}

const CommandRegistrar registrar({"sample", "Write a synthetic camera list.", RunSample});

}  // namespace
}  // namespace velmar::db
