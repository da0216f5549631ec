#include "cli/verbosity.h"

// Debug messages are off unless asked for.
Q_LOGGING_CATEGORY(lcDevice, "velmar.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "velmar.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "velmar.update", QtInfoMsg)

namespace velmar::cli {

void SetVerbosity(const QString& programName, int level) {
    qSetMessagePattern(programName + QStringLiteral(": %{message}"));
    if (level >= 1)
        QLoggingCategory::setFilterRules(QStringLiteral("velmar.*.debug=true"));
    // libusb reads its level when it starts, which is later.
    if (level >= 2)
        qputenv("LIBUSB_DEBUG", "4");
}

}  // namespace velmar::cli
