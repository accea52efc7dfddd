/*
 * Checks the text rules the UI relies on: `filterHistory` over killed-port records, `PortSearch`
 * over live ports with their label and project, and `cleanUserName` with `perceivedLength` for the
 * name field. Data tables feed each search test, and the helpers reduce the kept entries to
 * command names, so one comparison checks both which entries survive and their order. The locale
 * tests switch the default locale to Turkish, where `İ` lower-cases to `i`, and set the previous
 * one back.
 */
#include "ui/TextRules.h"

#include <QLocale>
#include <QTest>

namespace {

// Fills the fields the history search reads; `pathDetails` carries the listing line, which the
// history search also matches against.
KilledPortRecord record(const QString &command, qint64 pid, qint64 port, const QString &line)
{
    KilledPortRecord entry;
    entry.command = command;
    entry.pid = pid;
    entry.port = port;
    entry.pathDetails = line;
    return entry;
}

// Keeps the records' order, so a filter that reorders its results fails the comparison just as one
// that drops a record does.
QStringList commands(const QList<KilledPortRecord> &records)
{
    QStringList names;
    for (const KilledPortRecord &entry : records)
        names.append(entry.command);
    return names;
}

} // namespace

class TestTextRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void historySearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty keeps all, in store order") << QString() << QStringList{"web", "db", "api", "proxy", "Worker"};
        // Traced: web matches by port 8080, db by pid 1808, and api only through `0x80ab` in its
        // line; proxy (4242, 9000) and Worker (300, 7000) hold no "80" anywhere.
        QTest::newRow("80: port 8080, pid 1808, line with 80") << QStringLiteral("80") << QStringList{"web", "db", "api"};
        QTest::newRow("capitals match a lower-case command") << QStringLiteral("PROXY") << QStringList{"proxy"};
        QTest::newRow("lower case matches capitals") << QStringLiteral("worker") << QStringList{"Worker"};
        QTest::newRow("a pid") << QStringLiteral("4242") << QStringList{"proxy"};
        QTest::newRow("no match is an empty list") << QStringLiteral("zzz") << QStringList();
    }

    void historySearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QList<KilledPortRecord> records{
            record(QStringLiteral("web"), 100, 8080, QStringLiteral("web 100 u 3u IPv4 TCP *:8080 (LISTEN)")),
            record(QStringLiteral("db"), 1808, 5432, QStringLiteral("db 1808 u 3u IPv4 TCP *:5432 (LISTEN)")),
            record(QStringLiteral("api"), 200, 3000, QStringLiteral("api 200 u 3u IPv4 0x80ab TCP *:3000 (LISTEN)")),
            record(QStringLiteral("proxy"), 4242, 9000, QStringLiteral("proxy 4242 u 3u IPv4 TCP *:9000 (LISTEN)")),
            record(QStringLiteral("Worker"), 300, 7000, QStringLiteral("Worker 300 u 3u IPv4 TCP *:7000 (LISTEN)")),
        };
        QCOMPARE(commands(filterHistory(records, text)), expected);
    }

    void historySearchUsesTheLocale()
    {
        // Turkish dotted capital İ lower-cases to i in a Turkish locale.
        const QLocale before;
        // A default-constructed `QLocale` is the current default, so `before` (taken above) is
        // what gets set back.
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        const QList<KilledPortRecord> records{record(QStringLiteral("istanbul"), 1, 2, QString())};
        QCOMPARE(filterHistory(records, QStringLiteral("İSTANBUL")).size(), 1);
        QLocale::setDefault(before);
    }

    // The port list's search: label, command, project, port and pid, ignoring case, in list order.
    void portSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty keeps all, in list order") << QString() << QStringList{"node", "python3", "postgres", "Java", "nginx"};
        // Only node's label "Web App" holds "web"; no command, project, port or pid does.
        QTest::newRow("a label") << QStringLiteral("web") << QStringList{"node"};
        QTest::newRow("a project") << QStringLiteral("inventory") << QStringList{"python3"};
        // "STORE" lands in node's "storefront" and nginx's "Store-Admin", so the comparison
        // ignores case on both sides.
        QTest::newRow("capitals match a lower-case project") << QStringLiteral("STORE") << QStringList{"node", "nginx"};
        QTest::newRow("lower case matches capitals") << QStringLiteral("java") << QStringList{"Java"};
        QTest::newRow("a port") << QStringLiteral("5432") << QStringList{"postgres"};
        QTest::newRow("a pid") << QStringLiteral("4242") << QStringList{"nginx"};
        // Traced: python3 by port 8000, postgres by pid 1808, nginx by port 8080; node (100, 3000)
        // and Java (300, 9000) have no "80".
        QTest::newRow("80: ports 8000 and 8080, pid 1808") << QStringLiteral("80") << QStringList{"python3", "postgres", "nginx"};
        // Every `rawLine` contains "LISTEN", so an empty result shows the port search never looks
        // at the listing line, unlike the history search.
        QTest::newRow("not the listing line") << QStringLiteral("LISTEN") << QStringList();
        QTest::newRow("no match is an empty list") << QStringLiteral("zzz") << QStringList();
    }

    void portSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Builds the listing line from the same command, pid and port, so that line holds nothing
        // the other fields lack.
        const auto port = [](const char *command, qint64 pid, qint64 number, const char *project) {
            PortInfo info;
            info.command = QString::fromUtf8(command);
            info.pid = pid;
            info.port = number;
            info.rawLine = QStringLiteral("%1 %2 u 3u IPv4 TCP *:%3 (LISTEN)").arg(info.command).arg(pid).arg(number);
            return std::pair(info, QString::fromUtf8(project));
        };
        const QList<std::pair<PortInfo, QString>> ports{port("node", 100, 3000, "storefront"), port("python3", 200, 8000, "inventory-api"),
                                    port("postgres", 1808, 5432, ""), port("Java", 300, 9000, ""),
                                    port("nginx", 4242, 8080, "Store-Admin")};
        // Labels are keyed "command-port"; the lookup below builds the same key, and
        // `QHash::value` gives an empty label for every port but node on 3000.
        const QHash<QString, QString> labels{{"node-3000", "Web App"}};
        const PortSearch search(text);
        QStringList kept;
        for (const auto &[info, project] : ports) {
            if (search.matches(info, labels.value(info.command + '-' + QString::number(info.port)), project))
                kept.append(info.command);
        }
        QCOMPARE(kept, expected);
    }

    void portSearchUsesTheLocale()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        PortInfo info;
        info.command = QStringLiteral("node");
        QVERIFY(PortSearch(QStringLiteral("İSTANBUL")).matches(info, QString(), QStringLiteral("istanbul")));
        QLocale::setDefault(before);
    }

    void userName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("length");
        // Letters, digits and spaces stay; `!`, `_`, `#`, `$`, `%`, `-` and `.` all go.
        QTest::newRow("punctuation and symbols removed") << QStringLiteral("Al!ex_#$%-.") << QStringLiteral("Alex") << 4;
        QTest::newRow("a ninth character dropped") << QStringLiteral("Alexandra") << QStringLiteral("Alexandr") << 8;
        QTest::newRow("spaces kept") << QStringLiteral("Jo Ann") << QStringLiteral("Jo Ann") << 6;
        QTest::newRow("accented letters and digits") << QStringLiteral("Zoë 2025") << QStringLiteral("Zoë 2025") << 8;
        QTest::newRow("non-Latin scripts") << QStringLiteral("Алёна山田٣") << QStringLiteral("Алёна山田٣") << 8;
        // Traced: R, e, n, e+U+0301 and a, b, c, d make 8 perceived characters in 9 UTF-16 units,
        // so the cut comes after "d" and the accent is kept.
        QTest::newRow("a combining mark stays with its letter, counted once")
            << QStringLiteral("Rene\u0301abcdefg") << QStringLiteral("Rene\u0301abcd") << 8;
        QTest::newRow("an emoji with a modifier goes as one")
            << QStringLiteral("Sam\U0001F44D\U0001F3FDx") << QStringLiteral("Samx") << 4;
        QTest::newRow("cleared field stores an empty name") << QString() << QString() << 0;
    }

    void userName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(int, length);
        // The limit of 8 counts perceived characters, not `QString` units, which is why the length
        // column is checked with `perceivedLength`.
        const QString cleaned = cleanUserName(typed, 8);
        QCOMPARE(cleaned, stored);
        QCOMPARE(perceivedLength(cleaned), length);
        // Cleaning is idempotent, so the field's next change finds nothing to clean.
        QCOMPARE(cleanUserName(cleaned, 8), cleaned);
    }

    void emojiCountsAsOneCharacter()
    {
        // Two code points (four UTF-16 units) forming one emoji, and a letter with a combining
        // accent, each count as one.
        QCOMPARE(perceivedLength(QStringLiteral("\U0001F44D\U0001F3FD")), 1);
        QCOMPARE(perceivedLength(QStringLiteral("e\u0301")), 1);
    }
};

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_textrules.moc"
