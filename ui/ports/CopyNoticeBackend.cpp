/*
 * Copies text to the clipboard, logs it and shows a notice that a timer clears two seconds later.
 */
#include "ui/ports/CopyNoticeBackend.h"

#include "core/Log.h"
#include "core/Sleep.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

void CopyNoticeBackend::copy(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    Log::write(QStringLiteral("📋 Copied to clipboard: %1").arg(text));
    setMessage(QStringLiteral("Copied: %1").arg(text));
    // Not awaited: copy returns at once while the timer runs on.
    clearLater();
}

QCoro::Task<> CopyNoticeBackend::clearLater()
{
    // The backend may be destroyed during the sleep; this pointer turns null then.
    QPointer<CopyNoticeBackend> self(this);
    co_await sleepFor(duration, this);
    // Not cancelled by a later copy: the first copy's timer also clears the later notice.
    if (self)
        self->setMessage({});
}

void CopyNoticeBackend::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}
