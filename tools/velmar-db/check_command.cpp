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
#include "dbpackage/database_manifest.h"
#include "platform/printable_text.h"
#include "program_files.h"

namespace velmar::db {
namespace {

// The key only matters for an encrypted file; without one such a file is
// refused with the reason.
std::string Key(cli::Invocation& invocation) {
    if (invocation.IsSet("key"))
        return invocation.Value("key").toStdString();
    try {
        return ProgramDatabaseKey();
    } catch (const std::exception&) {
        return {};
    }
}

// Why a database may not be released, or empty: a release ships the real
// list, proven whole by its manifest.
std::string ReleaseProblem(const DatabaseVerdict& verdict) {
    if (!verdict.encrypted)
        return "a release ships the encrypted database, not a plain list";
    if (!verdict.proven)
        return "it has no manifest (" + PrintableText(ManifestPath(verdict.file)) +
               "); velmar-db encrypt writes one";
    if (verdict.sample)
        return "it is the synthetic sample list, not a released camera database";
    return {};
}

int RunCheck(cli::Invocation& invocation) {
    if (invocation.Positional().size() > 1)
        throw cli::UsageError("expected one database file, got " +
                              std::to_string(invocation.Positional().size()) + " arguments");
    // Without a file: the database the updater beside this tool uses.
    const cli::InputFile in(invocation.Positional().isEmpty()
                                ? QString::fromStdString(ProgramDatabaseFile())
                                : invocation.Positional().at(0));
    const std::string name = PrintableText(in.Name().toStdString());
    DatabaseVerdict verdict = CheckDatabaseFile(in.Path(), Key(invocation), DatabaseForm::Either);
    if (!verdict.Usable()) {
        std::fprintf(stderr, "velmar-db: check: %s: %s\n", name.c_str(), verdict.problem.c_str());
        return cli::kExitFailure;
    }
    if (invocation.IsSet("release")) {
        if (const std::string why = ReleaseProblem(verdict); !why.empty()) {
            std::fprintf(stderr, "velmar-db: check: %s: cannot be released: %s\n", name.c_str(),
                         why.c_str());
            return cli::kExitFailure;
        }
    }
    if (!verdict.lines.notice.empty())
        std::fprintf(stderr, "velmar-db: check: %s: note: %s; the last line is left out\n",
                     name.c_str(), verdict.lines.notice.c_str());
    if (verdict.encrypted && !verdict.proven)
        std::fprintf(stderr,
                     "velmar-db: check: %s: note: no manifest beside it: it cannot be proven "
                     "whole\n",
                     name.c_str());
    std::string what = verdict.encrypted ? "encrypted camera database" : "camera list";
    if (!verdict.date.empty())
        what += " of " + verdict.date;
    if (verdict.sample)
        what += " (the synthetic sample)";
    std::printf("%s: %s, %u cameras%s: an update can use it\n", name.c_str(), what.c_str(),
                verdict.lines.records, verdict.proven ? ", proven whole by its manifest" : "");
    return cli::kExitSuccess;
}

const cli::CommandRegistrar checkCommand(
    {"check",
     "tell whether an update can use a camera database",
     "[FILE]",
     "Checks a camera database as an update does before it touches a device: the "
     "encrypted file (its manifest FILE.manifest when there is one, check block, "
     "length, decryption) or a plain camera list, then every line and whether the "
     "list fits the device.\nWithout FILE, the database the updater uses. Prints the "
     "number of cameras, or the reason with its line number on standard error and "
     "exits with 1.",
     {{{"key"},
       "key text of an encrypted database (default: database_key of "
       "DFUpdate_corvane.conf in the program's data folder)",
       "TEXT"},
      {{"release"},
       "also refuse what must not be released: a database without a manifest that "
       "proves it whole, or the synthetic sample"}},
     RunCheck});

}  // namespace
}  // namespace velmar::db
