/*
 * Gives tests temporary folders, scoped environment variables, whole-file reading and writing,
 * repeatable bytes and captured shell commands. TempDir and ScopedEnv undo their effect in their
 * destructors, so a test that stops early still cleans up. The public file functions share two
 * private helpers that throw when a file cannot be opened or written. RunCommand uses a TempDir
 * and ReadText itself when it has to keep standard error apart.
 */
#include "support/test_support.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

namespace velmar::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real folder name only after the
    // call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder in " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty old value still counts as set and comes back as empty.
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {

template <typename Container>
Container ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators skip no white space, so binary content arrives unchanged.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWhole(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    return ReadWhole<std::vector<std::uint8_t>>(path);
}

std::string ReadText(const std::string& path) {
    return ReadWhole<std::string>(path);
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WriteWhole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void WriteText(const std::string& path, std::string_view text) {
    WriteWhole(path, text.data(), text.size());
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

CommandRun RunCommand(const std::string& commandLine, ErrorOutput errors) {
    CommandRun run;
    // Standard error kept apart goes to a file of its own: one pipe cannot
    // carry two streams.
    std::optional<TempDir> errorFolder;
    std::string line = commandLine;
    if (errors == ErrorOutput::Merged) {
        line += " 2>&1";
    } else {
        errorFolder.emplace();
        // The redirection follows the whole text, so in a pipeline or a list it covers only the
        // last command.
        line += " 2>'" + errorFolder->File("stderr") + "'";
    }
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Reads to the end of the output before pclose; a command with much to print would otherwise
    // block or be cut off.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1, the same as a pipe that could not
    // be opened.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (errorFolder)
        run.err = ReadText(errorFolder->File("stderr"));
    return run;
}

}  // namespace velmar::test
