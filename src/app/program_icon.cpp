#include "app/program_icon.h"

#include <QDir>
#include <QFileInfo>

namespace velmar {

QIcon ProgramIcon() {
    // One picture per size: drawn for that size, so small ones stay sharp.
    QIcon icon;
    const QDir sizes(QStringLiteral(":/velmar/program/icons/hicolor"));
    for (const QString& size : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = sizes.filePath(size + QStringLiteral("/velmar210.png"));
        if (QFileInfo::exists(file))
            icon.addFile(file);
    }
    return icon;
}

}  // namespace velmar
