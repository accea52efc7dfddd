#pragma once

#include "core/PortInfo.h"
#include "scanner/PortListModel.h"
#include "ui/TextRules.h"

#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <QtQml/qqmlregistration.h>

class PortLabelManager;
class WatchedPorts;

// The port list as the search field narrows it: the rows whose label, command, project, port or pid hold the
// text, in the list's own order. Each row also carries what its view shows, ready made.
class PortFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortLabelManager *labels READ labels WRITE setLabels NOTIFY labelsChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // After the list's own roles.
    enum Role {
        WatchedRole = PortListModel::UserRole + 1, // the user watches the port's number
        OwnerLineRole, // a container Kestrum can stop: its name and image, in place of the pid; else empty
        SubtitleRole, // what follows the pid: the unit, "container", the user or the project; may be empty
        SubtitleNameRole, // the subtitle as a screen reader says it
        StopTipRole, // the stop button's tip: "Kill process", "Stop container", …
        StopOwnerTextRole, // the menu's entry that stops the container or unit; empty for a process
        AccessibleNameRole,
        AccessibleDescriptionRole,
    };
    Q_ENUM(Role)

    explicit PortFilterModel(QObject *parent = nullptr);

    [[nodiscard]] PortLabelManager *labels() const { return m_labels; }
    void setLabels(PortLabelManager *labels);
    // The watched numbers the rows show; none without.
    void setWatchedPorts(WatchedPorts *watchedPorts);
    [[nodiscard]] QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    [[nodiscard]] int count() const { return rowCount(); }

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setSourceModel(QAbstractItemModel *source) override;

    // The port on that row of the narrowed list; an empty record past its end.
    Q_INVOKABLE [[nodiscard]] PortInfo get(int row) const;

Q_SIGNALS:
    void labelsChanged();
    void filterTextChanged();
    void countChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    [[nodiscard]] PortListModel *ports() const;
    // The made roles of the source's rows top to bottom follow what they are made of.
    void sourceRowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void loadWatchedPorts();

    QPointer<PortLabelManager> m_labels;
    QMetaObject::Connection m_labelsConnection;
    QPointer<WatchedPorts> m_watchedPorts;
    QMetaObject::Connection m_watchedConnection;
    // Kept here, so a row being made reads no file.
    QSet<qint64> m_watched;
    QMetaObject::Connection m_sourceConnection;
    QString m_filterText;
    PortSearch m_search{QString()};
};
