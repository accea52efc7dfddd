#include "scanner/PortListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

PortInfo port(qint64 pid, qint64 number)
{
    return PortInfo{makeRecordId(), QStringLiteral("p%1").arg(pid), pid, number, QString()};
}

QStringList keys(const PortListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), PortListModel::KeyRole).toString());
    return out;
}

} // namespace

class TestPortListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mergesInPlace()
    {
        PortListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPorts({port(1, 80), port(2, 3000), port(3, 5432)});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        const QList<PortInfo> next{port(1, 80), port(9, 4000), port(3, 5432)};
        model.setPorts(next);
        QCOMPARE(keys(model), (QStringList{"1-80", "9-4000", "3-5432"}));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 2);
        // Kept rows carry the new scan's record.
        QCOMPARE(model.data(model.index(0), PortListModel::IdRole).toString(), next[0].idText());

        // The same ports again: one change of data, no rows moved.
        changed.clear();
        inserted.clear();
        removed.clear();
        const QList<PortInfo> same{port(1, 80), port(9, 4000), port(3, 5432)};
        model.setPorts(same);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inserted.count() + removed.count() + reset.count(), 0);
        QCOMPARE(model.data(model.index(2), PortListModel::IdRole).toString(), same[2].idText());
    }

    void reordersByReset()
    {
        PortListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPorts({port(1, 80), port(2, 80)});
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setPorts({port(2, 80), port(1, 80), port(4, 90)});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(keys(model), (QStringList{"2-80", "1-80", "4-90"}));
        model.setPorts({});
        QCOMPARE(model.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPortListModel)
#include "tst_portlistmodel.moc"
