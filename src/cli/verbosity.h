#pragma once
// -v and -vv: what the programs say about their work on standard error, through
// Qt's logging categories (QT_LOGGING_RULES works as well).
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)  // velmar.device: devices found, chosen, operations
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // velmar.files: files read and written
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)  // velmar.update: the updater's steps

namespace velmar::cli {

// Level 0 is quiet; 1 turns on the debug messages of every velmar category; 2
// also turns on libusb's own debug output (set before libusb starts).
void SetVerbosity(const QString& programName, int level);

}  // namespace velmar::cli
