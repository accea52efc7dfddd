#pragma once

#include "core/PortInfo.h"
#include "stores/PortLabelManager.h"
#include "stores/WatchedPorts.h"
#include "ui/ports/PortFilterModel.h"

#include <QObject>
#include <QString>

#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class CopyNoticeBackend;
class KillConfirmationBackend;
class LabelEditorBackend;
class PortScanner;
class PortOpener;

// What the port list's backend acts through: the scan it lists and the cards its rows open.
struct PortsBackendParts
{
    PortScanner &scanner;
    PortOpener &opener;
    PortLabelManager &labels;
    WatchedPorts &watchedPorts;
    KillConfirmationBackend &killConfirmation;
    LabelEditorBackend &labelEditor;
    CopyNoticeBackend &copyNotice;
};

// The port list: its rows as the filter narrows them, the row under the pointer, the row a notification
// pointed at, and every row action. A row calls it directly with its pid and port.
class PortsBackend : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("scanner/PortScanner.h")
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the port list's backend")
    Q_PROPERTY(PortScanner *scanner READ scanner CONSTANT)
    Q_PROPERTY(PortLabelManager *labels READ labels CONSTANT)
    Q_PROPERTY(PortFilterModel *rows READ rows CONSTANT)
    // Key of the row a notification pointed at, empty for none.
    Q_PROPERTY(QString highlightedRowKey READ highlightedRowKey NOTIFY highlightedRowKeyChanged)
    // Id of the row under the pointer, empty for none.
    Q_PROPERTY(QString hoveredRowId READ hoveredRowId WRITE setHoveredRowId NOTIFY hoveredRowIdChanged)

public:
    static constexpr std::chrono::milliseconds highlightDuration{3000};

    explicit PortsBackend(PortsBackendParts parts, QObject *parent = nullptr);

    [[nodiscard]] PortScanner *scanner() const { return &m_parts.scanner; }
    [[nodiscard]] PortLabelManager *labels() const { return &m_parts.labels; }
    [[nodiscard]] PortFilterModel *rows() { return &m_rows; }
    [[nodiscard]] QString highlightedRowKey() const { return m_highlightedRowKey; }
    [[nodiscard]] QString hoveredRowId() const { return m_hoveredRowId; }
    void setHoveredRowId(const QString &id);

    // Marks the row for a few seconds, as "View" on a notification asks.
    Q_INVOKABLE void highlightPort(qint64 pid, qint64 port);

    // Each acts on the listed port with that pid and port; one no longer listed is left alone.
    Q_INVOKABLE void requestKill(qint64 pid, qint64 port);
    // The same card for every listed process holding the port's socket.
    Q_INVOKABLE void requestStopAll(qint64 pid, qint64 port);
    Q_INVOKABLE void editLabel(qint64 pid, qint64 port);
    Q_INVOKABLE void openFolder(qint64 pid);
    Q_INVOKABLE void openInBrowser(qint64 port);
    // Copies the text and shows the notice.
    Q_INVOKABLE void copy(const QString &text);
    Q_INVOKABLE void copyBrowserUrl(qint64 port);
    // Watches the port number, or stops watching it; whichever process listens there.
    Q_INVOKABLE void toggleWatch(qint64 port);

Q_SIGNALS:
    void highlightedRowKeyChanged();
    void hoveredRowIdChanged();
    // A row's text went to the clipboard.
    void copied(const QString &text);

private:
    void setHighlighted(std::optional<PortIdentity> identity);

    PortsBackendParts m_parts;
    PortFilterModel m_rows;
    std::optional<PortIdentity> m_highlighted;
    QString m_highlightedRowKey;
    QString m_hoveredRowId;
};
