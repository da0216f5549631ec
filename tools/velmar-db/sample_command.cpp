// velmar-db sample: writes a synthetic camera list.
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "sample_generator.h"

namespace velmar::db {
namespace {

// A list beyond this would not fit any device; the limit catches typing slips.
constexpr std::uint64_t kMaxRecords = 10'000'000;

int RunSample(cli::Invocation& invocation) {
    if (invocation.Positional().size() != 1)
        throw cli::UsageError("expected one output file, got " +
                              std::to_string(invocation.Positional().size()) + " arguments");

    SampleOptions options;
    bool ok = false;
    options.records = invocation.Value("records").toULongLong(&ok);
    if (!ok || options.records == 0 || options.records > kMaxRecords)
        throw cli::UsageError("--records must be a number from 1 to " +
                              std::to_string(kMaxRecords) + ", not \"" +
                              invocation.Value("records").toStdString() + "\"");
    options.seed = invocation.Value("seed").toULongLong(&ok);
    if (!ok)
        throw cli::UsageError("--seed must be a non-negative number, not \"" +
                              invocation.Value("seed").toStdString() + "\"");

    cli::OutputFile out(invocation.Positional().at(0));
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(out.Path().c_str(), "wb"));
    const std::string name = out.Target().toStdString();
    if (!file)
        throw cli::Failure("sample: cannot create " + name + ": " + std::strerror(errno));
    const bool written = WriteSampleList(file.get(), options);
    const int writeError = errno;
    if (!written || std::fclose(file.release()) != 0)
        throw cli::Failure("sample: cannot write " + name + ": " +
                           std::strerror(written ? errno : writeError));
    out.Commit();
    return cli::kExitSuccess;
}

const cli::CommandRegistrar registrar({"sample",
                                       "write a synthetic camera list",
                                       "OUT.txt",
                                       "Writes a synthetic camera list (decrypted form) with a "
                                       "heading line.",
                                       {{{"records"}, "number of cameras", "N", "50000"},
                                        {{"seed"}, "seed of the generator", "S", "1"}},
                                       RunSample});

}  // namespace
}  // namespace velmar::db
