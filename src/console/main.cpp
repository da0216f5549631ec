#include "console/console_command_line.h"

int main(int argc, char** argv) {
    return velmar::RunUpdaterProgram(argc, argv, nullptr);
}
