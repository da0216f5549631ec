/*
 * Turns a program's arguments into one command run and an exit code, and writes the help and
 * version texts from the same option tables. CommandRegistrar objects fill the registry;
 * RunProgram makes a Runner, which takes out --emulate, finds the command word, parses the global
 * and the command's options together, and passes the command an Invocation that reads from the
 * parser. Errors travel as exceptions up to Runner::Run, which prints them and chooses the code. A
 * program with a single main command skips the search for a word.
 */
#include "cli/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/emulate_option.h"
#include "cli/exit_codes.h"
#include "cli/verbosity.h"
#include "velmar/version.h"

namespace velmar::cli {
namespace {

constexpr int kTextWidth = 79;
// The value name of the one option whose value is optional, --emulate[=FILE];
// it is taken out of the arguments before QCommandLineParser sees them.
const QString kOptionalFile = QStringLiteral("[=FILE]");
// Counted from 0: option descriptions start here and wrap back to here.
constexpr int kDescriptionColumn = 26;

// The options every program has, in the order the help lists them.
std::vector<Option> StandardOptions(const Program& program) {
    return {
        {{"h", "help"}, "display this help and exit"},
        {{"help-all"}, "display the help of the program and of every command, and exit"},
        {{"V", "version"}, "output version information and exit"},
        {{"v", "verbose"},
         program.usb ? "say what is being done on standard error; -vv adds "
                       "libusb's debug output"
                     : "say what is being done on standard error"},
    };
}

// Static inside the function, so it exists at the first call, even from a CommandRegistrar
// constructed before this file's own globals.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

// Does not look at fwrite's result: a failure on standard output stays set in the stream, where
// FinishStandardOutput finds it.
void Print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
}

// Words of `text` wrapped to the text width, continuation lines indented.
QString Wrapped(const QString& text, int firstColumn, int indent) {
    QString out;
    int column = firstColumn;
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        // The 1 is the space before the word. At column 70 an 8-letter word still fits, 70 + 1 + 8
        // = 79, and a 9-letter one goes to the next line. A word is never split, so one longer
        // than the line runs over.
        if (i > 0 && column + 1 + word.size() > kTextWidth) {
            out += '\n' + QString(indent, ' ');
            column = indent;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += static_cast<int>(word.size());
    }
    return out;
}

// "  -o, --output=FILE       description", as GNU programs list options.
QString OptionLine(const Option& option) {
    QString shortName, longName;
    for (const QString& name : option.names)
        (name.size() == 1 ? shortName : longName) = name;
    // Six blanks stand for a missing short name, so that long names line up.
    QString left = shortName.isEmpty() ? QStringLiteral("      ") : "  -" + shortName + ", ";
    if (longName.isEmpty())
        left = "  -" + shortName;
    else
        left += "--" + longName;
    if (!option.valueName.isEmpty())
        left += (longName.isEmpty() ? " " : "=") + option.valueName;
    // At least two blanks before the description: "  -o, --output=FILE" is 19 characters and is
    // padded to 26, while anything over 24 gets a line of its own.
    if (left.size() + 2 > kDescriptionColumn)
        left += '\n' + QString(kDescriptionColumn, ' ');
    else
        left = left.leftJustified(kDescriptionColumn);
    QString description = option.description;
    if (!option.defaultValue.isEmpty())
        description += " (default " + option.defaultValue + ")";
    return left + Wrapped(description, kDescriptionColumn, kDescriptionColumn) + '\n';
}

Option EmulateOption(const Program& program) {
    return {{"emulate"}, program.emulateDescription, kOptionalFile};
}

QString OptionList(const std::vector<Option>& options) {
    QString text;
    for (const Option& option : options) {
        if (option.valueName == kOptionalFile) {
            // No "=" is added: the value name already begins with "[=", giving --emulate[=FILE].
            QString left = "      --" + option.names.first() + option.valueName;
            text += left.leftJustified(kDescriptionColumn) +
                    Wrapped(option.description, kDescriptionColumn, kDescriptionColumn) + '\n';
        } else {
            text += OptionLine(option);
        }
    }
    return text;
}

std::vector<Option> GlobalOptions(const Program& program) {
    std::vector<Option> options = StandardOptions(program);
    options.insert(options.end(), program.options.begin(), program.options.end());
    if (program.emulate)
        options.push_back(EmulateOption(program));
    return options;
}

// An empty text stays empty, so an absent section adds nothing; other text is made to end in a
// newline.
QString Paragraphs(const QString& text) {
    return text.isEmpty() ? QString() : text + (text.endsWith('\n') ? "" : "\n");
}

QString ExitStatus(const Program& program) {
    return QStringLiteral(
               "Exit status:\n"
               "  0    success\n"
               "  1    the command failed\n"
               "  2    the command line was wrong\n") +
           Paragraphs(program.exitStatus) +
           QStringLiteral("  130  interrupted (Ctrl-C or a termination request)\n");
}

// False for --emulate[=FILE], whose value does not stand in the next argument.
bool TakesValue(const std::vector<Option>& options, const QString& name) {
    return std::any_of(options.begin(), options.end(), [&](const Option& o) {
        return o.names.contains(name) && !o.valueName.isEmpty() && o.valueName != kOptionalFile;
    });
}

// The index of the command word: the first argument that is neither an option
// nor an option's value; -1 when there is none.
qsizetype CommandWordIndex(const QStringList& arguments, const std::vector<Option>& options) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // The "--" itself stays in the arguments, so the parser later takes what follows it as
        // positional.
        if (a == "--")
            return i + 1 < arguments.size() ? i + 1 : -1;
        if (a.startsWith("--")) {
            // --output=x carries its value, while --output x has it in the next argument, which
            // must not be mistaken for the command.
            if (!a.contains('=') && TakesValue(options, a.mid(2)))
                ++i;
        } else if (a.startsWith('-') && a.size() > 1) {
            // In a group such as -vo only the last letter can take the next argument as its value.
            if (TakesValue(options, a.right(1)))
                ++i;
        } else {
            return i;
        }
    }
    return -1;
}

// Edit distance by insertions, deletions and substitutions, kept in one row: after pass i, row[j]
// is the distance from the first i letters of `a` to the first j of `b`. "lst" to "list" is 1.
int Distance(const QString& a, const QString& b) {
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // The value of the previous pass, saved before it is overwritten: the next column
            // needs it as its diagonal.
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                std::min({above + 1, row[static_cast<std::size_t>(j - 1)] + 1,
                          diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// Takes --emulate and --emulate=FILE out of the arguments, through the one
// parser every program shares.
std::optional<std::string> TakeEmulate(QStringList& arguments) {
    std::vector<QByteArray> storage;
    // Stands in the program's place at index 0, which the rebuild below skips. storage owns the
    // bytes, so it has to live as long as argv is read.
    storage.push_back("program");
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    std::optional<std::string> emulate = TakeEmulateOption(argc, argv.data());
    arguments.clear();
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[static_cast<std::size_t>(i)]);
    return emulate;
}

}  // namespace

// The note SetVersionNote set, if any.
static std::function<QString(const Invocation&)>& VersionNote() {
    static std::function<QString(const Invocation&)> note;
    return note;
}

// Runs one command line; a class so that Invocation can let it fill its fields.

class Runner {
public:
    Runner(const Program& program, const Command* main) : program_(program), main_(main) {
        if (!main_)
            commands_ = RegisteredCommands();
    }

    int Run(QStringList arguments) {
        // A file-size limit should fail a write, not kill the program halfway.
        std::signal(SIGXFSZ, SIG_IGN);
        int code = kExitFailure;
        try {
            code = Dispatch(std::move(arguments));
        } catch (const UsageError& error) {
            // name_ holds the command too once one was found, so the hint names the help that
            // fits.
            Print(stderr, name_ + ": " + QString::fromLocal8Bit(error.what()) + "\nTry '" + name_ +
                              " --help' for more information.\n");
            code = kExitUsage;
        } catch (const Interrupted&) {
            code = kExitInterrupted;
        } catch (const std::exception& error) {
            Print(stderr, program_.name + ": " + QString::fromLocal8Bit(error.what()) + '\n');
            code = kExitFailure;
        }
        return FinishStandardOutput(code);
    }

private:
    int Dispatch(QStringList arguments) {
        name_ = program_.name;
        if (program_.emulate)
            emulate_ = TakeEmulate(arguments);
        if (main_)
            return RunCommand(*main_, arguments);

        std::vector<Option> all = GlobalOptions(program_);
        // The command is not known yet and options may stand before it, so those of every command
        // count: a name that takes a value in one command is taken to do so in all during the
        // search.
        for (const Command& c : commands_)
            all.insert(all.end(), c.options.begin(), c.options.end());
        const qsizetype at = CommandWordIndex(arguments, all);
        if (at < 0)
            return RunCommand(Command{}, arguments);  // only global options, or nothing
        const QString word = arguments.takeAt(at);
        // Looked at before the registered names, so a command called help could not be reached.
        if (word == "help")
            return Help(arguments);
        const Command& command = Find(word);
        name_ = program_.name + ' ' + command.name;
        return RunCommand(command, arguments);
    }

    const Command& Find(const QString& word) const {
        QStringList names;
        for (const Command& c : commands_) {
            if (c.name == word)
                return c;
            names << c.name;
        }
        QString message = "'" + word + "' is not a command";
        if (const QString close = Suggestion(word, names); !close.isEmpty())
            message += "; did you mean '" + close + "'?";
        throw UsageError(message.toStdString());
    }

    // "help" and "help COMMAND".
    int Help(const QStringList& arguments) {
        QCommandLineParser parser;
        AddOptions(parser, GlobalOptions(program_));
        // The command named after help is not run, so only the global options are accepted here.
        if (!parser.parse(QStringList{program_.name} + arguments))
            throw UsageError(parser.errorText().toStdString());
        const QStringList words = parser.positionalArguments();
        if (words.size() > 1)
            throw UsageError("help takes one command");
        if (words.isEmpty())
            Print(stdout, ProgramHelp(program_, commands_));
        else
            Print(stdout, CommandHelp(program_, Find(words.first())));
        return kExitSuccess;
    }

    // QCommandLineParser keeps the first option of a name, and RunCommand adds the global ones
    // first, so a command's option must not reuse a global name.
    static void AddOptions(QCommandLineParser& parser, const std::vector<Option>& options) {
        for (const Option& o : options) {
            if (o.valueName == kOptionalFile)
                continue;  // taken out before parsing
            QCommandLineOption option(o.names, o.description);
            if (!o.valueName.isEmpty()) {
                option.setValueName(o.valueName);
                if (!o.defaultValue.isEmpty())
                    option.setDefaultValue(o.defaultValue);
            }
            parser.addOption(option);
        }
    }

    int RunCommand(const Command& command, const QStringList& arguments) {
        QCommandLineParser parser;
        AddOptions(parser, GlobalOptions(program_));
        AddOptions(parser, command.options);
        // The command word is already gone, so the first positional is the command's own argument;
        // what follows it, dashes included, is left to the command.
        if (command.argumentsEndOptions)
            parser.setOptionsAfterPositionalArgumentsMode(
                QCommandLineParser::ParseAsPositionalArguments);
        if (!parser.parse(QStringList{program_.name} + arguments))
            throw UsageError(parser.errorText().toStdString());
        // False for the empty Command that Dispatch passes when it found no command word.
        const bool isCommand = main_ || !command.name.isEmpty();
        // The order matters: --help-all, --help, --version, and only then the missing command, so
        // these three work without one. A parse error comes before them all.
        if (parser.isSet("help-all")) {
            if (main_) {
                Print(stdout, CommandHelp(program_, *main_));
                return kExitSuccess;
            }
            QString text = ProgramHelp(program_, commands_);
            for (const Command& c : commands_)
                text += '\n' + CommandHelp(program_, c);
            Print(stdout, text);
            return kExitSuccess;
        }
        if (parser.isSet("help")) {
            Print(stdout,
                  isCommand ? CommandHelp(program_, command) : ProgramHelp(program_, commands_));
            return kExitSuccess;
        }
        Invocation invocation;
        // The parser is captured by reference and lives in this call, so an Invocation must not be
        // used after the command returns.
        invocation.isSet_ = [&parser](const QString& name) { return parser.isSet(name); };
        invocation.values_ = [&parser](const QString& name) { return parser.values(name); };
        invocation.positional_ = parser.positionalArguments();
        invocation.emulate_ = emulate_;
        // optionNames() lists an option once per occurrence, so -vv counts 2.
        for (const QString& name : parser.optionNames())
            if (name == "v" || name == "verbose")
                ++invocation.verbosity_;
        invocation.name_ = name_;
        if (parser.isSet("version")) {
            QString text = VersionText(program_);
            // The note gets the filled invocation, so it can depend on the other options.
            if (VersionNote())
                text += VersionNote()(invocation) + '\n';
            Print(stdout, text);
            return kExitSuccess;
        }
        if (!isCommand)
            throw UsageError(arguments.isEmpty() ? "missing command"
                                                 : "missing command after the options");
        SetVerbosity(program_.name, invocation.verbosity_);
        // The empty Command, which has nothing to run, has already ended in the error above.
        return command.run(invocation);
    }

    // Output that could not be written fails the command: a full disk must not
    // look like success.
    int FinishStandardOutput(int code) const {
        // Output may still sit in the buffer, so it is flushed here before the verdict. A command
        // that failed keeps its own code: only success turns into failure.
        const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
        const int error = errno;
        if (failed && code == kExitSuccess) {
            Print(stderr, program_.name + ": cannot write to standard output: " +
                              QString::fromLocal8Bit(std::strerror(error)) + '\n');
            return kExitFailure;
        }
        return code;
    }

    const Program& program_;
    const Command* main_;
    std::vector<Command> commands_;
    std::optional<std::string> emulate_;
    QString name_;
};

bool Invocation::IsSet(const QString& name) const {
    return isSet_(name);
}

QString Invocation::Value(const QString& name) const {
    const QStringList values = values_(name);
    // The last occurrence wins: -o a -o b gives b. An option that was not given yields its
    // default, if it has one.
    return values.isEmpty() ? QString() : values.last();
}

QStringList Invocation::Values(const QString& name) const {
    return values_(name);
}

CommandRegistrar::CommandRegistrar(Command command) {
    Registry().push_back(std::move(command));
}

std::vector<Command> RegisteredCommands() {
    // A sorted copy: the help does not depend on the order in which the registrars ran, and the
    // registry stays as it was.
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return commands;
}

void SetVersionNote(std::function<QString(const Invocation&)> note) {
    VersionNote() = std::move(note);
}

int RunProgram(const Program& program, int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return Runner(program, nullptr).Run(arguments);
}

int RunProgram(const Program& program, const Command& main, int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return Runner(program, &main).Run(arguments);
}

QString Suggestion(const QString& word, const QStringList& words) {
    QString best;
    // Three edits are too many: only a distance of up to 2 is offered, and on a tie the earlier
    // candidate stays.
    int bestDistance = 3;
    for (const QString& candidate : words) {
        // A word of two letters or more that begins a candidate wins at once, whatever came closer
        // before: "up" gives "update".
        if (word.size() >= 2 && candidate.startsWith(word))
            return candidate;
        if (const int d = Distance(word, candidate); d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

QString ProgramHelp(const Program& program, const std::vector<Command>& commands) {
    QString text = "Usage: " + program.name + " [OPTION]... COMMAND [ARGUMENT]...\n";
    text += Paragraphs(program.description) + "\nCommands:\n";
    // Names of up to 13 letters keep a blank before column 16: 2 + 13 + 1.
    for (const Command& c : commands)
        text += ("  " + c.name).leftJustified(16) + Wrapped(c.summary, 16, 16) + '\n';
    text += QStringLiteral("  help COMMAND").leftJustified(16) +
            "display the help of COMMAND and exit\n";
    text += "\nOptions (also after the command):\n" + OptionList(GlobalOptions(program));
    text += "\nRun '" + program.name + " help COMMAND' for the options of a command.\n";
    text += '\n' + ExitStatus(program);
    if (!program.notes.isEmpty())
        text += '\n' + Paragraphs(program.notes);
    return text;
}

QString CommandHelp(const Program& program, const Command& command) {
    // An empty name marks the main command of a program without commands, shown under the
    // program's name and with its description, exit status and notes.
    const QString name = command.name.isEmpty() ? program.name : program.name + ' ' + command.name;
    QString text = "Usage: " + name + " [OPTION]..." +
                   (command.arguments.isEmpty() ? QString() : ' ' + command.arguments) + '\n';
    text += Paragraphs(command.name.isEmpty() ? program.description : command.description);
    if (!command.name.isEmpty()) {
        if (!command.options.empty())
            text += "\nOptions:\n" + OptionList(command.options);
        return text + "\nGlobal options:\n" + OptionList(GlobalOptions(program));
    }
    // A program without commands has one list: its own options, then the standard ones.
    text += "\nOptions:\n" + OptionList(command.options) + OptionList(GlobalOptions(program));
    text += '\n' + ExitStatus(program);
    if (!program.notes.isEmpty())
        text += '\n' + Paragraphs(program.notes);
    return text;
}

// Ends in a newline, so the version note that RunCommand may append starts on a line of its own.
QString VersionText(const Program& program) {
    return program.name + " (Velmar210 updater) " + QString::fromLatin1(velmar::kVersion) + '\n';
}

}  // namespace velmar::cli
