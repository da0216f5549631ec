/*
 * Sends output through a temporary file that is put in place at the end, and gives standard input
 * a file name. OutputFile's constructor settles where the bytes go: a spool file for standard
 * output, a special file itself, or a hidden neighbour of the target. The writer fills that path
 * and then calls Commit(), which copies or renames it; destruction without a commit discards the
 * temporary file. InputFile spools standard input in a like way and uses a named file where it is.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/command_line.h"
#include "platform/unique_fd.h"

namespace velmar::cli {
namespace {

Failure SystemFailure(const std::string& what, int error) {
    return Failure(what + ": " + std::strerror(error));
}

// A new empty file from a mkstemp template; returns its name, throws errno.
std::string MakeTemporary(std::string pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const UniqueFd fd(::mkstemp(name.data()));
    if (fd.get() < 0)
        throw errno;
    return name.data();
}

// Follows symbolic links to the file they name, even one that does not exist yet.
std::string LinkEnd(const std::string& path) {
    std::filesystem::path at = path;
    // The bound ends a cycle of links. A relative link counts from its own folder, so /a/link
    // naming b/c leads to /a/b/c.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(at, error))
            return at.string();
        const std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error)
            return at.string();
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

mode_t NewFileMode() {
    // The mask can be read only by setting it, hence the second call to restore it; a mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void CopyTo(std::FILE* to, const std::string& path) {
    std::FILE* from = std::fopen(path.c_str(), "rb");
    if (!from)
        throw SystemFailure("cannot read " + path, errno);
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n)
            break;
    const bool readError = std::ferror(from) != 0;
    std::fclose(from);
    if (readError)
        throw Failure("cannot read " + path);
    // Buffered bytes may fail only when flushed, and a short write above has left its error flag
    // on the stream.
    if (std::fflush(to) != 0 || std::ferror(to) != 0)
        throw SystemFailure("cannot write to standard output", errno);
}

}  // namespace

OutputFile::OutputFile(const QString& target, Access access) : target_(target), access_(access) {
    if (target.isEmpty())
        throw UsageError("an empty output file name");
    if (IsStandardOutput()) {
        try {
            path_ = MakeTemporary(QDir::tempPath().toStdString() + "/velmar-out.XXXXXX");
        } catch (int error) {
            throw SystemFailure(
                "cannot create a temporary file in " + QDir::tempPath().toStdString(), error);
        }
        temporary_ = true;
        return;
    }
    final_ = LinkEnd(QFile::encodeName(target).toStdString());
    struct stat st {};
    if (::stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            throw Failure(target.toStdString() + " is a folder");
        path_ = final_;  // a device node or a pipe: written in place
        return;
    }
    const std::filesystem::path finalPath(final_);
    // A bare name such as out.bin has no parent path, so its folder is the current one.
    const std::string folder =
        finalPath.has_parent_path() ? finalPath.parent_path().string() : std::string(".");
    try {
        // In the target's folder, so that renaming it over the target cannot fail
        // for crossing file systems.
        path_ = MakeTemporary(folder + "/." + finalPath.filename().string() + ".XXXXXX");
    } catch (int error) {
        throw SystemFailure("cannot create " + target.toStdString(), error);
    }
    temporary_ = true;
}

OutputFile::~OutputFile() {
    if (temporary_ && !committed_)
        ::unlink(path_.c_str());
}

void OutputFile::Commit() {
    if (!temporary_ || committed_) {
        committed_ = true;
        return;
    }
    if (IsStandardOutput()) {
        CopyTo(stdout, path_);
        ::unlink(path_.c_str());
        committed_ = true;
        return;
    }
    // Keep an existing file's permissions; a new one gets the usual ones.
    struct stat st {};
    // mkstemp made the file with mode 0600, so the final mode has to be set explicitly; 07777
    // drops the file type bits.
    mode_t mode = ::stat(final_.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    if (access_ == Access::OwnerOnly)
        mode = 0600;
    // fsync covers the file's data whichever descriptor wrote it, but not bytes still in a
    // writer's own buffer, so the writer must have flushed by now. It comes before the rename so
    // that the target's name does not come to stand for data not yet on disk.
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const bool synced = fd.get() >= 0 && ::fsync(fd.get()) == 0;
    const int syncError = errno;
    if (!synced)
        throw SystemFailure("cannot write " + target_.toStdString(), syncError);
    // Permissions come first, so the file appears under its final name with them already set. On
    // failure committed_ stays false and the destructor removes the temporary file.
    if (::chmod(path_.c_str(), mode) != 0 || ::rename(path_.c_str(), final_.c_str()) != 0)
        throw SystemFailure("cannot replace " + target_.toStdString(), errno);
    committed_ = true;
}

InputFile::InputFile(const QString& name) : name_(name) {
    if (name != "-") {
        path_ = QFile::encodeName(name).toStdString();
        return;
    }
    try {
        path_ = MakeTemporary(QDir::tempPath().toStdString() + "/velmar-in.XXXXXX");
    } catch (int error) {
        throw SystemFailure("cannot create a temporary file in " + QDir::tempPath().toStdString(),
                            error);
    }
    spooled_ = true;
    std::FILE* to = std::fopen(path_.c_str(), "wb");
    if (!to)
        throw SystemFailure("cannot write " + path_, errno);
    char buffer[65536];
    std::size_t n = 0;
    bool ok = true;
    // After a failed write the loop still reads to the end of the input but writes nothing more.
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        ok = ok && std::fwrite(buffer, 1, n, to) == n;
    ok = ok && std::ferror(stdin) == 0;
    // fclose stands first so that it runs even after an error; its last flush can fail too.
    ok = std::fclose(to) == 0 && ok;
    if (!ok)
        throw Failure("cannot read standard input into " + path_);
}

InputFile::~InputFile() {
    if (spooled_)
        ::unlink(path_.c_str());
}

}  // namespace velmar::cli
