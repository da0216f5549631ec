// velmar-db check FILE: the verdict an update gives on a database, before any
// device is involved, with the line that decides it. The file may be the
// encrypted database or a plain camera list.
#include <QString>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output_file.h"
#include "dbpackage/database_check.h"
#include "platform/config.h"

namespace velmar::db {
namespace {

// The key only matters for an encrypted file; without one such a file is
// refused with the reason.
std::string Key(cli::Invocation& invocation) {
    if (invocation.IsSet("key"))
        return invocation.Value("key").toStdString();
    try {
        return ReadDatabaseKey();
    } catch (const std::exception&) {
        return {};
    }
}

int RunCheck(cli::Invocation& invocation) {
    if (invocation.Positional().size() != 1)
        throw cli::UsageError("expected one database file, got " +
                              std::to_string(invocation.Positional().size()) + " arguments");
    const cli::InputFile in(invocation.Positional().at(0));
    const std::string name = in.Name().toStdString();
    DatabaseVerdict verdict = CheckDatabaseFile(in.Path(), Key(invocation), DatabaseForm::Either);
    if (!verdict.Usable()) {
        std::fprintf(stderr, "velmar-db: check: %s: %s\n", name.c_str(), verdict.problem.c_str());
        return cli::kExitFailure;
    }
    if (!verdict.lines.notice.empty())
        std::fprintf(stderr, "velmar-db: check: %s: note: %s; the last line is left out\n",
                     name.c_str(), verdict.lines.notice.c_str());
    std::printf("%s: %s, %u cameras: an update can use it\n", name.c_str(),
                verdict.encrypted ? "encrypted camera database" : "camera list",
                verdict.lines.records);
    return cli::kExitSuccess;
}

const cli::CommandRegistrar checkCommand(
    {"check",
     "tell whether an update can use a camera database",
     "FILE",
     "Checks a camera database as an update does before it touches a device: the "
     "encrypted file (check block, length, decryption) or a plain camera list, "
     "then every line.\nPrints the number of cameras, or the reason with its line "
     "number on standard error and exits with 1.",
     {{{"key"},
       "key text of an encrypted database (default: database_key of "
       "DFUpdate_corvane.conf in the program folder)",
       "TEXT"}},
     RunCheck});

}  // namespace
}  // namespace velmar::db
