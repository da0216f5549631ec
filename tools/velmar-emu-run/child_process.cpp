/*
 * Starts a command as a child process with the preload library in its environment, and can restart
 * the launcher itself the same way. CommandEnvironment builds the environment that EnsurePreloaded
 * uses for its restart. StartCommand prepares program path and argument arrays before the fork,
 * leaving the child to reset its signals and call execve. The plug signals can be held back and
 * released around work that must not be interrupted by them.
 */
#include "child_process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmar::emurun {
namespace {

// The result points into `strings`, which must stay alive and unchanged until execve has used it;
// the null pointer marks the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The program file that execvp would run, found before fork so that the
// child only calls async-signal-safe functions.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty PATH entry means the current directory, so "/bin:" tries "/bin/name" and then
        // "./name".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    throw std::runtime_error(name + ": command not found");
}

}  // namespace

// Both variables are taken out and appended once at the end, so of repeated entries the last
// counts. Other preloaded libraries stay in front: "a.so" becomes "a.so:" plus the library.
std::vector<std::string> CommandEnvironment(const std::vector<std::string>& environment) {
    std::vector<std::string> out;
    std::string preload, asanOptions;
    for (const std::string& entry : environment) {
        if (entry.starts_with("LD_PRELOAD="))
            preload = entry.substr(11);
        else if (entry.starts_with("ASAN_OPTIONS=")) {
            asanOptions = entry.substr(13);
        } else
            out.push_back(entry);
    }
    if (preload.find(kPreloadLibrary) == std::string::npos)
        preload += (preload.empty() ? "" : ":") + std::string(kPreloadLibrary);
    out.push_back("LD_PRELOAD=" + preload);
    // AddressSanitizer otherwise objects when its runtime is not loaded first. A setting already
    // present is kept, whatever its value.
    if (asanOptions.find("verify_asan_link_order") == std::string::npos)
        asanOptions += (asanOptions.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    out.push_back("ASAN_OPTIONS=" + asanOptions);
    return out;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        out.emplace_back(*e);
    return out;
}

pid_t StartCommand(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment) {
    if (command.empty())
        throw std::runtime_error("no command to run");
    // Throws in the parent, so an unknown command is reported without a fork.
    const std::string program = FindProgram(command.front());
    std::vector<std::string> args = command, env = environment;
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    // Taken before the fork, so that the child can later tell whether its parent is still the
    // same.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    if (pid == 0) {
        // The signals the launcher catches take their default action again
        // (execve would reset them only later): none of its handlers may
        // swallow the death signal before the command runs.
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            // Ignored signals are left alone and stay ignored in the command, since execve keeps
            // that setting.
            if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_DFL ||
                action.sa_handler == SIG_IGN)
                continue;
            action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(signal, &action, nullptr);
        }
        // Nor does the command inherit the plug signals blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is sent only for a parent that dies after prctl; if it died earlier,
        // the child already has another parent and exits here.
        if (::getppid() != parent)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        const char* reason = std::strerror(errno);
        const char prefix[] = "velmar-emu-run: cannot run ";
        (void)!::write(2, prefix, sizeof prefix - 1);
        (void)!::write(2, program.c_str(), program.size());
        (void)!::write(2, ": ", 2);
        (void)!::write(2, reason, std::strlen(reason));
        (void)!::write(2, "\n", 1);
        ::_exit(127);
    }
    return pid;
}

// Returns with `error` untouched when the library is already listed, and sets it only when execve
// fails. Success does not return: the program starts again with the same arguments and then takes
// the early return.
void EnsurePreloaded(char** argv, std::string* error) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::string_view(preload).find(kPreloadLibrary) != std::string_view::npos)
        return;
    std::vector<std::string> env = CommandEnvironment(CurrentEnvironment());
    std::vector<char*> envp = Pointers(env);
    ::execve("/proc/self/exe", argv, envp.data());
    *error =
        std::string("cannot restart with the umockdev preload library: ") + std::strerror(errno);
}

namespace {
void MaskPlugSignals(int how) {
    sigset_t plug;
    sigemptyset(&plug);
    sigaddset(&plug, SIGUSR1);
    sigaddset(&plug, SIGUSR2);
    ::sigprocmask(how, &plug, nullptr);
}
}  // namespace

// A blocked signal stays pending and arrives after ReleasePlugSignals, but several of the same
// kind merge into one.
void HoldPlugSignals() {
    MaskPlugSignals(SIG_BLOCK);
}

void ReleasePlugSignals() {
    MaskPlugSignals(SIG_UNBLOCK);
}

// Follows the shell convention for a death by signal: SIGTERM, 15, gives 143.
int ExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

}  // namespace velmar::emurun
