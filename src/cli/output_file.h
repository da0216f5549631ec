#pragma once
// Output files written whole or not at all. The writer writes to Path(): a new
// temporary file in the target's folder, which Commit() renames over the
// target. Until then, and when the command fails, an existing target stays as
// it was. A target that is not a regular file (a device node, a pipe) is
// written directly and never removed; a symbolic link stays a link and its
// target file is replaced. "-" is standard output: the bytes go there whole at
// Commit().
#include <QString>

#include <string>

namespace velmar::cli {

class OutputFile {
public:
    enum class Access { Public, OwnerOnly };

    // Throws Failure when the temporary file cannot be made.
    explicit OutputFile(const QString& target, Access access = Access::Public);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the writer writes.
    const std::string& Path() const { return path_; }
    // The name the user gave, for messages.
    const QString& Target() const { return target_; }
    bool IsStandardOutput() const { return target_ == "-"; }
    // Puts what was written in place. Throws Failure.
    void Commit();

private:
    QString target_;
    std::string final_;  // the file the temporary file replaces
    std::string path_;
    bool temporary_ = false;
    bool committed_ = false;
    Access access_;
};

// An input file; "-" is standard input, read into a temporary file first so
// that readers that want a file name get one.
class InputFile {
public:
    explicit InputFile(const QString& name);  // throws Failure
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::string& Path() const { return path_; }
    // The name for messages: "standard input" for "-".
    QString Name() const { return spooled_ ? QStringLiteral("standard input") : name_; }

private:
    QString name_;
    std::string path_;
    bool spooled_ = false;
};

}  // namespace velmar::cli
