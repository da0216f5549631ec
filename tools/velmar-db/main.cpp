// velmar-db: the database tool. "velmar-db COMMAND ..." runs one command; the
// commands register themselves from their own files.
#include "cli/command_line.h"

int main(int argc, char* argv[]) {
    const velmar::cli::Program program{
        "velmar-db",
        "Encrypts, decrypts and prepares the Velmar210 camera database.\n"
        "A file name of '-' is standard input or standard output.",
        {},
        false,
        {},
        {},
        false,
        {}};
    return velmar::cli::RunProgram(program, argc, argv);
}
