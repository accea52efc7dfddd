#pragma once

#include "core/PortInfo.h"
#include "ui/TextRules.h"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <QtQml/qqmlregistration.h>

class PortLabelManager;
class PortListModel;

// The port list as the search field narrows it: the rows whose label, command, project, port or pid hold the
// text, in the list's own order.
class PortFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortLabelManager *labels READ labels WRITE setLabels NOTIFY labelsChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit PortFilterModel(QObject *parent = nullptr);

    [[nodiscard]] PortLabelManager *labels() const { return m_labels; }
    void setLabels(PortLabelManager *labels);
    [[nodiscard]] QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    [[nodiscard]] int count() const { return rowCount(); }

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

    QPointer<PortLabelManager> m_labels;
    QMetaObject::Connection m_labelsConnection;
    QString m_filterText;
    PortSearch m_search{QString()};
};
