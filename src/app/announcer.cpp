#include "app/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <mutex>

namespace velmar {

namespace {

// About the time a reader at its usual rate takes for a character, and the
// least time a message keeps the reader to itself.
constexpr int kSpokenCharacterMs = 70;
constexpr int kLeastMessageMs = 800;
constexpr int kLongestMessageMs = 8000;

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* announcer = dynamic_cast<Announcer*>(object))
        return new QAccessibleWidget(announcer, QAccessible::Notification);  // Qt's cache owns it
    return nullptr;
}

}  // namespace

Announcer::Announcer(QWidget* parent, bool paced) : QWidget(parent), paced_(paced) {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
    setObjectName(QStringLiteral("announcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    pace_.setSingleShot(true);
    QObject::connect(&pace_, &QTimer::timeout, this, [this] { SayNext(); });
}

void Announcer::Say(const QString& text, Kind kind) {
    QString spoken = text.trimmed();
    spoken.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (spoken.isEmpty())
        return;
    if (kind == Kind::Passing)
        std::erase_if(waiting_, [](const Message& m) { return m.kind == Kind::Passing; });
    waiting_.push_back({spoken, kind});
    if (!pace_.isActive())
        SayNext();
}

void Announcer::SayNext() {
    while (!waiting_.empty()) {
        const Message message = waiting_.front();
        waiting_.pop_front();
        setAccessibleName(message.text);
        // Appearing is what a reader speaks, also for the same text again.
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
        if (listener_)
            listener_(message.text);
        if (paced_) {
            pace_.start(std::clamp(static_cast<int>(message.text.size()) * kSpokenCharacterMs,
                                   kLeastMessageMs, kLongestMessageMs));
            return;
        }
    }
}

}  // namespace velmar
