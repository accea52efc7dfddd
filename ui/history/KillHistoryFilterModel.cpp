/*
 * Serves the filtered records to a list view, rebuilding the whole list with filterHistory
 * whenever the history, its records or the search text change.
 */
#include "ui/history/KillHistoryFilterModel.h"

#include "ui/TextRules.h"

int KillHistoryFilterModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no child rows.
    return parent.isValid() ? 0 : count();
}

QVariant KillHistoryFilterModel::data(const QModelIndex &index, int role) const
{
    // Rows past the current list answer an empty value.
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const KilledPortRecord &record = m_records.at(index.row());
    switch (role) {
    case RecordRole:
        return QVariant::fromValue(record);
    case CommandRole:
        return record.command;
    case PidRole:
        return record.pid;
    case PortRole:
        return record.port;
    default:
        return {};
    }
}

QHash<int, QByteArray> KillHistoryFilterModel::roleNames() const
{
    return {
        {RecordRole, "record"},
        {CommandRole, "command"},
        {PidRole, "pid"},
        {PortRole, "port"},
    };
}

void KillHistoryFilterModel::setHistory(KilledPortHistory *history)
{
    if (m_history == history)
        return;
    // Once replaced, the old history's changes no longer refilter this model.
    disconnect(m_historyConnection);
    m_history = history;
    if (history)
        m_historyConnection =
            connect(history, &KilledPortHistory::recordsChanged, this, &KillHistoryFilterModel::refilter);
    Q_EMIT historyChanged();
    refilter();
}

void KillHistoryFilterModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    refilter();
}

void KillHistoryFilterModel::refilter()
{
    // The whole list anew, as a new search gives it: the rows the search drops leave the view at once.
    const int before = count();
    beginResetModel();
    // With no history, or once a destroyed history has nulled the pointer, the list is empty.
    m_records = m_history ? filterHistory(m_history->records(), m_searchText) : QList<KilledPortRecord>();
    endResetModel();
    // count is announced only when it differs, so a new search with the same number of matches
    // emits no countChanged.
    if (count() != before)
        Q_EMIT countChanged();
}
