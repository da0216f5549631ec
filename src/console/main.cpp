#include "console/console_updater.h"

int main(int argc, char** argv) {
    return velmar::RunConsoleUpdater(argc, argv);
}
