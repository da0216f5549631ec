// velmar-dfu: DfuSe files and DFU devices of the Velmar210. The commands
// register themselves from their own files.
#include "cli/command_line.h"
#include "device_session.h"

int main(int argc, char** argv) {
    const velmar::cli::Program program{
        "velmar-dfu",
        "DfuSe files and DFU devices of the Velmar210.\n"
        "A file name of '-' is standard input or standard output.",
        velmar::dfutool::DeviceOptions(),
        true,
        "use an emulated Velmar210 instead of USB hardware; with FILE its memory is kept "
        "in FILE across runs",
        "With several devices connected, choose one with --serial or --device;\n"
        "'velmar-dfu list' shows both.",
        true,
        {}};
    return velmar::cli::RunProgram(program, argc, argv);
}
