#include "ui/ports/PortFilterModel.h"

#include "scanner/PortListModel.h"
#include "stores/PortLabelManager.h"

PortFilterModel::PortFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &PortFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &PortFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &PortFilterModel::countChanged);
}

void PortFilterModel::setLabels(PortLabelManager *labels)
{
    if (m_labels == labels)
        return;
    disconnect(m_labelsConnection);
    m_labels = labels;
    // A relabelled port may come into the search or leave it.
    if (labels)
        m_labelsConnection = connect(labels, &PortLabelManager::portLabelsChanged, this, [this] {
            if (!m_filterText.isEmpty())
                invalidateRowsFilter();
        });
    invalidateRowsFilter();
    Q_EMIT labelsChanged();
}

void PortFilterModel::setFilterText(const QString &text)
{
    if (m_filterText == text)
        return;
    m_filterText = text;
    m_search = PortSearch(text);
    invalidateRowsFilter();
    Q_EMIT filterTextChanged();
}

PortListModel *PortFilterModel::ports() const
{
    return qobject_cast<PortListModel *>(sourceModel());
}

PortInfo PortFilterModel::get(int row) const
{
    PortListModel *source = ports();
    if (!source || row < 0 || row >= rowCount())
        return {};
    return source->get(mapToSource(index(row, 0)).row());
}

bool PortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_filterText.isEmpty())
        return true;
    PortListModel *source = ports();
    if (!source)
        return false;
    const PortInfo &port = source->ports().at(sourceRow);
    const QString label = m_labels ? m_labels->label(port.command, port.port) : QString();
    return m_search.matches(port, label, source->details(port).projectName);
}
