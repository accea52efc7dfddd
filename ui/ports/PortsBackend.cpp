/*
 * Links the port list's QML actions to the scanner, opener, stores and cards. Its rows are a
 * filter model over the scanner's ports model, given the label manager and watched ports at
 * construction. Card actions look the port up by pid and port and open the kill, stop-all or label
 * card only while it is still listed; other actions pass straight through. Highlighting keeps one
 * identity and clears it after highlightDuration unless another highlight has replaced it.
 */
#include "ui/ports/PortsBackend.h"

#include "core/Log.h"
#include "scanner/PortScanner.h"
#include "scanner/PortOpener.h"
#include "stores/PortLabelManager.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"

#include <QTimer>

PortsBackend::PortsBackend(PortsBackendParts parts, QObject *parent)
    : QObject(parent)
    , m_parts(parts)
{
    m_rows.setSourceModel(m_parts.scanner.portsModel());
    m_rows.setLabels(&m_parts.labels);
    m_rows.setWatchedPorts(&m_parts.watchedPorts);
}

void PortsBackend::setHoveredRowId(const QString &id)
{
    if (m_hoveredRowId == id)
        return;
    m_hoveredRowId = id;
    Q_EMIT hoveredRowIdChanged();
}

void PortsBackend::highlightPort(qint64 pid, qint64 port)
{
    const PortIdentity identity{pid, port};
    setHighlighted(identity);
    // The timer captures the identity it set, so a later highlight of another row is not cleared
    // by this timeout. Highlighting the same row twice is cleared by the first timer.
    QTimer::singleShot(highlightDuration, this, [this, identity] {
        if (m_highlighted == identity)
            setHighlighted(std::nullopt);
    });
}

void PortsBackend::setHighlighted(std::optional<PortIdentity> identity)
{
    if (m_highlighted == identity)
        return;
    m_highlighted = identity;
    // Clearing gives an empty key, which the property reads as no row.
    m_highlightedRowKey = identity ? PortInfo::portKey(identity->pid, identity->port) : QString();
    Q_EMIT highlightedRowKeyChanged();
    // Logs only when the port is still listed.
    if (identity && m_parts.scanner.portsModel()->find(identity->pid, identity->port))
        Log::write(QStringLiteral("📍 Highlighting port: %1").arg(identity->port));
}

void PortsBackend::requestKill(qint64 pid, qint64 port)
{
    if (const std::optional<PortInfo> info = m_parts.scanner.portsModel()->find(pid, port))
        m_parts.killConfirmation.request(*info);
}

void PortsBackend::requestStopAll(qint64 pid, qint64 port)
{
    if (const std::optional<PortInfo> info = m_parts.scanner.portsModel()->find(pid, port))
        m_parts.killConfirmation.requestAll(*info, m_parts.scanner.portsModel()->socketHolders(*info));
}

void PortsBackend::editLabel(qint64 pid, qint64 port)
{
    if (const std::optional<PortInfo> info = m_parts.scanner.portsModel()->find(pid, port))
        m_parts.labelEditor.edit(*info);
}

void PortsBackend::openFolder(qint64 pid)
{
    m_parts.opener.openFolder(pid);
}

void PortsBackend::openInBrowser(qint64 port)
{
    m_parts.opener.openInBrowser(port);
}

void PortsBackend::copy(const QString &text)
{
    m_parts.copyNotice.copy(text);
    Q_EMIT copied(text);
}

void PortsBackend::copyBrowserUrl(qint64 port)
{
    copy(PortOpener::browserUrl(port));
}

void PortsBackend::toggleWatch(qint64 port)
{
    // Numbers that WatchedPorts::isPort rejects are ignored without logging.
    if (!WatchedPorts::isPort(port))
        return;
    m_parts.watchedPorts.toggle(port);
    // Reads the state after the toggle, so the log says which way it went.
    Log::write(m_parts.watchedPorts.isWatched(port) ? QStringLiteral("👁️ Watching port %1").arg(port)
                                                     : QStringLiteral("👁️ No longer watching port %1").arg(port));
}
