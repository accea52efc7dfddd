/*
 * Tests that PortListModel::setPorts merges a new list into the rows in place when the kept rows
 * stay in the same order. It removes and inserts only the rows that differ and sends dataChanged
 * only for kept rows whose record changed. It falls back to a model reset when kept rows change
 * order. QAbstractItemModelTester checks the model's consistency throughout each test.
 */
#include "scanner/PortListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a record with a fresh id, the command "p<pid>" and an empty last field; its key reads
// "pid-port", as in "9-4000".
PortInfo port(qint64 pid, qint64 number)
{
    return PortInfo{makeRecordId(), QStringLiteral("p%1").arg(pid), pid, number, QString()};
}

// Lists the KeyRole of every row in row order, to compare whole layouts at once.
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
        const QList<PortInfo> first{port(1, 80), port(2, 3000), port(3, 5432)};
        model.setPorts(first);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Kept rows that show nothing new keep their record (and so their id) and are not announced.
        model.setPorts({port(1, 80), port(9, 4000), port(3, 5432)});
        QCOMPARE(keys(model), (QStringList{"1-80", "9-4000", "3-5432"}));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);
        // Row 0 still shows the first list's id, so the unchanged record was kept rather than
        // replaced by the new one.
        QCOMPARE(model.data(model.index(0), PortListModel::IdRole).toString(), first[0].idText());

        // The same ports again, one of them with a new line and one whose socket a worker now shares: those two
        // rows are announced, no rows move, and the changed row carries the new record.
        inserted.clear();
        removed.clear();
        QList<PortInfo> next{port(1, 80), port(9, 4000), port(3, 5432), port(4, 5432)};
        next[0].rawLine = QStringLiteral("p1 1 TCP *:80 (LISTEN)");
        // Giving pids 3 and 4 the same socket inode makes row 2 report two socket holders. That is
        // a change to an existing row, while pid 4's row is the one insert.
        next[2].socketInode = next[3].socketInode = 77;
        model.setPorts(next);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count() + reset.count(), 0);
        QCOMPARE(changed.count(), 2);
        // Row 0 is announced because its raw line differs, and its id becomes the new record's.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(model.data(model.index(0), PortListModel::IdRole).toString(), next[0].idText());
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);
        QCOMPARE(model.data(model.index(2), PortListModel::SocketHoldersRole).toInt(), 2);
    }

    void reordersByReset()
    {
        PortListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPorts({port(1, 80), port(2, 80)});
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The rows for 1-80 and 2-80 swap order, which a merge cannot express, so the whole
        // change, including the new 4-90 row, comes as one reset.
        model.setPorts({port(2, 80), port(1, 80), port(4, 90)});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(keys(model), (QStringList{"2-80", "1-80", "4-90"}));
        model.setPorts({});
        QCOMPARE(model.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPortListModel)
#include "tst_portlistmodel.moc"
