#pragma once
// The command line of every program: subcommands ("velmar-dfu upload ..."),
// global options anywhere on the line, "help COMMAND", --help, --help-all,
// --version, -v/--verbose, --emulate[=FILE], usage lines naming the program and
// the command, a suggestion for a mistyped command, and one set of exit codes.
// Help texts keep the shape help2man turns into manual pages.
//
// Parsing is QCommandLineParser's; this layer adds what it lacks (commands, an
// option with an optional value, help texts of our own shape). Nothing here
// needs a QCoreApplication, so --help and --version work without a display.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmar::cli {

struct Option {
    Option(QStringList names, QString description, QString valueName = {},
           QString defaultValue = {})
        : names(std::move(names)),
          description(std::move(description)),
          valueName(std::move(valueName)),
          defaultValue(std::move(defaultValue)) {}

    QStringList names;  // without dashes; one-letter names are short options: {"o", "output"}
    QString description;
    QString valueName;  // empty for a switch
    QString defaultValue;
};

// What a command throws to end: a wrong command line (exit 2), a failure
// (exit 1) or an interruption (exit 130). The message is printed on stderr
// after the program's name.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

class Invocation;

struct Command {
    QString name;         // the word after the program's name; empty for the program itself
    QString summary;      // one line in the program's list of commands
    QString arguments;    // what follows the options on the usage line: "ADDRESS:LENGTH..."
    QString description;  // what the command does; lines of at most 79 characters
    std::vector<Option> options;
    std::function<int(Invocation&)> run;
    // Options end at the first argument, which starts a command line of its own.
    bool argumentsEndOptions = false;
};

struct Program {
    QString name;                 // "velmar-dfu"
    QString description;          // one or two lines below the usage line
    std::vector<Option> options;  // global options besides the standard ones
    bool emulate = false;         // takes --emulate[=FILE] anywhere on the line
    QString emulateDescription;   // how this program uses the emulated device
    QString notes;                // paragraphs after the options ("Report bugs: ...")
    bool usb = false;             // talks USB through libusb: -vv adds libusb's debug output
    QString exitStatus;           // lines of the program's own added to the exit status list
};

class Invocation {
public:
    bool IsSet(const QString& name) const;
    QString Value(const QString& name) const;
    QStringList Values(const QString& name) const;
    const QStringList& Positional() const { return positional_; }
    // --emulate: nullopt when absent; the memory file (empty without one) when given.
    const std::optional<std::string>& Emulate() const { return emulate_; }
    int Verbosity() const { return verbosity_; }
    // "velmar-dfu upload", for messages.
    const QString& Name() const { return name_; }

private:
    friend class Runner;
    std::function<bool(const QString&)> isSet_;
    std::function<QStringList(const QString&)> values_;
    QStringList positional_;
    std::optional<std::string> emulate_;
    int verbosity_ = 0;
    QString name_;
};

// Commands register themselves from their own files, so a new command never
// touches main.
class CommandRegistrar {
public:
    explicit CommandRegistrar(Command command);
};
// Every registered command, sorted by name.
std::vector<Command> RegisteredCommands();

// Runs the program with its registered commands. Returns the exit code.
int RunProgram(const Program& program, int argc, char** argv);
// A line that --version adds under the version (what the program works
// with), made from the command line; set before RunProgram.
void SetVersionNote(std::function<QString(const Invocation&)> note);
// Runs a program without commands: `main` is the whole program.
int RunProgram(const Program& program, const Command& main, int argc, char** argv);

// The closest of `words` to a mistyped `word` (a prefix, or at most two edits
// away); empty when none is close.
QString Suggestion(const QString& word, const QStringList& words);

// Help texts, as --help prints them.
QString ProgramHelp(const Program& program, const std::vector<Command>& commands);
QString CommandHelp(const Program& program, const Command& command);
// "velmar-dfu (Velmar210 updater) 0.0.1".
QString VersionText(const Program& program);

}  // namespace velmar::cli
