/*
 * Declares the filtered kill-history model: QML sets history and searchText, reads count, and
 * reaches each record's fields through the roles.
 */
#pragma once

#include "stores/KilledPortHistory.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>

#include <QtQml/qqmlregistration.h>

// The kill history as the search field narrows it: the records in which the text occurs, newest first.
class KillHistoryFilterModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KilledPortHistory *history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Starts above Qt::UserRole so the roles never clash with Qt's own; roleNames gives QML
        // the names record, command, pid and port.
        RecordRole = Qt::UserRole + 1,
        CommandRole,
        PidRole,
        PortRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] KilledPortHistory *history() const { return m_history; }
    void setHistory(KilledPortHistory *history);
    [[nodiscard]] QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] int count() const { return static_cast<int>(m_records.size()); }

Q_SIGNALS:
    void historyChanged();
    void searchTextChanged();
    void countChanged();

private:
    void refilter();

    // A QPointer, so a history destroyed elsewhere reads as null rather than dangling.
    QPointer<KilledPortHistory> m_history;
    // Kept so setHistory can cut the link to the previous history.
    QMetaObject::Connection m_historyConnection;
    QString m_searchText;
    // The filtered copy that rowCount and data read; only refilter replaces it.
    QList<KilledPortRecord> m_records;
};
