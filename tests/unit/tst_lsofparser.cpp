/*
 * Table-driven tests for the lsof output parser and the number parsers beneath it. parseLsofOutput
 * reads only what follows a header line and skips malformed lines. It merges IPv4 and IPv6 lines
 * of one pid and port into one record and sorts the records stably by port. readLsofListing
 * returns the same ports plus the socket list the change gate checks, and that list is all or
 * nothing. exposedAddress, parseDecimal, parseUnsignedDecimal and filterByRange are also tested on
 * their own.
 */
#include "scanner/ListenAddress.h"
#include "scanner/LsofParser.h"

#include <QTest>

namespace {

// The column header as lsof prints it; the data the parsers read starts after this line.
const QString header = QStringLiteral("COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n");

QString line(const QString &command, const QString &pid, const QString &address, const QString &kind = "IPv4")
{
    // Only command, pid, socket kind and NAME vary, while DEVICE stays 0xabc, which the socket
    // reader does not accept as an inode.
    return QStringLiteral("%1 %2 dev 23u %3 0xabc 0t0 TCP %4 (LISTEN)").arg(command, pid, kind, address);
}

// "command/pid/port" for each record, in order.
QStringList summary(const QList<PortInfo> &ports)
{
    QStringList out;
    for (const PortInfo &p : ports)
        out.append(QStringLiteral("%1/%2/%3").arg(p.command).arg(p.pid).arg(p.port));
    return out;
}

} // namespace

class TestLsofParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty") << QString() << QStringList{};
        // Without a header nothing is read, however well formed the lines are.
        QTest::newRow("no header, well-formed data")
            << line("node", "4711", "*:3000") + "\n" << QStringList{};
        QTest::newRow("lines before the header ignored")
            << line("early", "1", "*:1000") + "\n" + header + line("node", "4711", "*:3000")
            << QStringList{"node/4711/3000"};
        QTest::newRow("lower-case header")
            << header.toLower() + line("node", "4711", "*:3000") << QStringList{"node/4711/3000"};
        // Records merge on pid and port, so the IPv6 line adds no second record.
        QTest::newRow("IPv4 and IPv6 of one process give one record")
            << header + line("node", "4711", "*:3000") + "\n" + line("node", "4711", "[::]:3000", "IPv6")
            << QStringList{"node/4711/3000"};
        QTest::newRow("two processes on one port, in output order, after lower ports")
            << header + line("b", "20", "*:8080") + "\n" + line("a", "10", "*:8080") + "\n"
                   + line("c", "30", "127.0.0.1:5432")
            << QStringList{"c/30/5432", "b/20/8080", "a/10/8080"};
        QTest::newRow("stable sort keeps tool order on equal ports")
            << header + line("z", "3", "*:9000") + "\n" + line("y", "2", "*:80") + "\n" + line("x", "1", "*:9000")
            << QStringList{"y/2/80", "z/3/9000", "x/1/9000"};
        QTest::newRow("bad pids skipped")
            << header + line("abc", "abc", "*:1") + "\n" + line("neg", "-5", "*:2") + "\n"
                   + line("plus", "+7", "*:3") + "\n" + line("huge", "99999999999999999999", "*:4") + "\n"
                   + line("tab", "\t8", "*:5")
            << QStringList{"plus/7/3"};
        QTest::newRow("IPv6 loopback address") << header + line("py", "9", "[::1]:8000", "IPv6")
                                               << QStringList{"py/9/8000"};
        QTest::newRow("bad ports skipped")
            << header + line("a", "1", "*:") + "\n" + line("b", "2", "host:http") + "\n" + line("c", "3", "*:80x")
                   + "\nd 4 no address here" + "\ne" + "\n" + line("f", "6", "10.0.0.1:22")
            << QStringList{"f/6/22"};
        QTest::newRow("runs of spaces and blank lines")
            << header + "\n\nnginx    77   root  6u  IPv4  0x1  0t0  TCP  *:80 (LISTEN)\n\n"
            << QStringList{"nginx/77/80"};
        QTest::newRow("address is the last field with a colon")
            << header + "svc 5 u 3u IPv4 0x1 0t0 TCP 127.0.0.1:7000->127.0.0.1:7001 (LISTEN)"
            << QStringList{"svc/5/7001"};
    }

    void parses()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, expected);
        QCOMPARE(summary(parseLsofOutput(output)), expected);
    }

    void keepsTheLineAndMakesFreshIds()
    {
        const QString text = line("node", "4711", "*:3000");
        const QList<PortInfo> first = parseLsofOutput(header + text + "\n");
        const QList<PortInfo> second = parseLsofOutput(header + text + "\n");
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].rawLine, text);
        // The key joins pid and port with a dash and is the same for both parses.
        QCOMPARE(first[0].key(), "4711-3000");
        QCOMPARE(first[0].id.version(), QUuid::Random);
        QVERIFY(first[0].id != second[0].id);
        // Equality leaves out the id: the two ids differ, yet the records compare equal.
        QVERIFY(first[0] == second[0]);
    }

    void decimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "3000" << qint64(3000) << true;
        QTest::newRow("plus") << "+12" << qint64(12) << true;
        QTest::newRow("minus") << "-5" << qint64(-5) << true;
        // The whole qint64 range parses, with either sign; one past the maximum fails instead of
        // wrapping.
        QTest::newRow("max") << "9223372036854775807" << std::numeric_limits<qint64>::max() << true;
        QTest::newRow("min") << "-9223372036854775808" << std::numeric_limits<qint64>::min() << true;
        QTest::newRow("past max") << "9223372036854775808" << qint64(0) << false;
        QTest::newRow("sign only") << "-" << qint64(0) << false;
        // A leading space, a non-ASCII digit and a hex prefix each fail: only ASCII digits, after
        // an optional sign, are accepted.
        QTest::newRow("space") << " 5" << qint64(0) << false;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("٣") << qint64(0) << false;
        QTest::newRow("hex") << "0x10" << qint64(0) << false;
    }

    void decimal()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QFETCH(bool, valid);
        const std::optional<qint64> parsed = parseDecimal(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    // Inodes and /proc's numbers: digits alone, the whole unsigned 64-bit range; as text and as bytes.
    void unsignedDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("zero") << "0" << quint64(0) << true;
        QTest::newRow("an inode") << "123456" << quint64(123456) << true;
        QTest::newRow("max") << "18446744073709551615" << std::numeric_limits<quint64>::max() << true;
        QTest::newRow("past max") << "18446744073709551616" << quint64(0) << false;
        QTest::newRow("empty") << "" << quint64(0) << false;
        // Unlike parseDecimal, no sign is accepted, not even a plus.
        QTest::newRow("plus") << "+1" << quint64(0) << false;
        QTest::newRow("minus") << "-1" << quint64(0) << false;
        QTest::newRow("trailing letter") << "12u" << quint64(0) << false;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("٣") << quint64(0) << false;
    }

    void unsignedDecimal()
    {
        QFETCH(QString, text);
        QFETCH(quint64, value);
        QFETCH(bool, valid);
        const QByteArray bytes = text.toUtf8();
        for (const std::optional<quint64> parsed :
             {parseUnsignedDecimal(text), parseUnsignedDecimal(std::string_view(bytes.constData(), bytes.size()))}) {
            QCOMPARE(parsed.has_value(), valid);
            if (valid)
                QCOMPARE(*parsed, value);
        }
    }

    // Which listeners other machines can reach, from the listing line alone.
    void exposure_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("exposed"); // the address the badge names, empty for none
        QTest::newRow("all interfaces") << line("node", "1", "*:3000") << "*:3000";
        QTest::newRow("IPv4 loopback") << line("node", "1", "127.0.0.1:3000") << "";
        QTest::newRow("IPv6 loopback") << line("node", "1", "[::1]:3000", "IPv6") << "";
        QTest::newRow("IPv6 unspecified") << line("node", "1", "[::]:3000", "IPv6") << "[::]:3000";
        QTest::newRow("LAN address") << line("node", "1", "192.168.1.5:3000") << "192.168.1.5:3000";
        QTest::newRow("IPv4 unspecified") << line("node", "1", "0.0.0.0:3000") << "0.0.0.0:3000";
        QTest::newRow("elsewhere in 127/8") << line("node", "1", "127.0.1.1:3000") << "";
        QTest::newRow("IPv4 loopback written as IPv6") << line("node", "1", "[::ffff:127.0.0.1]:3000", "IPv6") << "";
        QTest::newRow("a connection's ends: the local one counts")
            << "svc 5 u 3u IPv4 0x1 0t0 TCP 10.0.0.2:7000->127.0.0.1:7001 (LISTEN)" << "10.0.0.2:7000";
        // A host name is not resolved, so a name that is no numeric address gives no exposed
        // address.
        QTest::newRow("a name that is no address") << line("node", "1", "localhost:3000") << "";
        QTest::newRow("no address") << QStringLiteral("d 4 no address here") << "";
    }

    void exposure()
    {
        QFETCH(QString, listing);
        QFETCH(QString, exposed);
        QCOMPARE(exposedAddress(listing), exposed);
        // A listed port carries it from the one reading of its line.
        const QList<PortInfo> ports = parseLsofOutput(header + listing);
        if (!ports.isEmpty())
            QCOMPARE(ports.first().exposedAddress, exposed);
    }

    // The sockets the change gate checks, from the same reading: all of them or, when one line is not shaped as
    // lsof prints a socket, none.
    void sockets_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("sockets"); // "pid/fd/inode" each; "none" when the gate gets none
        // Builds a data line with the chosen pid, FD, type and DEVICE; each ends in a newline, so
        // rows can be joined.
        const auto row = [](const char *pid, const char *fd, const char *device, const char *type = "IPv4") {
            return QStringLiteral("node %1 dev %2 %3 %4 0t0 TCP *:3000 (LISTEN)\n").arg(pid, fd, type, device);
        };
        QTest::newRow("nothing listens") << QString() << QStringList{};
        QTest::newRow("header only") << header << QStringList{};
        // The FD 23u gives 23 with the mode letter dropped, and the DEVICE field is read as the
        // inode.
        QTest::newRow("as lsof prints them")
            << header + row("4711", "23u", "123456") + row("4711", "24u", "123457", "IPv6") + row("9", "3u", "77")
            << QStringList{"4711/23/123456", "4711/24/123457", "9/3/77"};
        QTest::newRow("IPv4 and IPv6 of one port: one record, two sockets")
            << header + row("4711", "23u", "1") + row("4711", "24u", "2", "IPv6") << QStringList{"4711/23/1", "4711/24/2"};
        // A line before the header, which parseLsofOutput merely skips, makes the gate give up.
        QTest::newRow("a line before the header") << row("1", "3u", "5") + header + row("2", "3u", "6") << QStringList{"none"};
        // A lower-case header is accepted for ports but not for sockets.
        QTest::newRow("a header in lower case") << header.toLower() + row("2", "3u", "6") << QStringList{"none"};
        QTest::newRow("DEVICE not an inode") << header + row("2", "3u", "0xabc") << QStringList{"none"};
        QTest::newRow("a signed pid") << header + row("+2", "3u", "6") << QStringList{"none"};
        // A pid must be an unsigned number from 1 to 2147483647.
        QTest::newRow("pid zero") << header + row("0", "3u", "6") << QStringList{"none"};
        QTest::newRow("pid past 32 bits") << header + row("2147483648", "3u", "6") << QStringList{"none"};
        QTest::newRow("largest pid") << header + row("2147483647", "3u", "6") << QStringList{"2147483647/3/6"};
        // An FD with no number, such as cwd, or one past 2147483647, spoils the listing.
        QTest::newRow("FD without a number") << header + row("2", "cwd", "6") << QStringList{"none"};
        QTest::newRow("FD past 32 bits") << header + row("2", "2147483648u", "6") << QStringList{"none"};
        QTest::newRow("not an IP socket") << header + row("2", "3u", "6", "unix") << QStringList{"none"};
        // With TCP and (LISTEN) missing, this line has eight fields, and the gate rejects it.
        QTest::newRow("too few fields") << header + "node 2 dev 3u IPv4 6 0t0 *:3000\n" << QStringList{"none"};
        QTest::newRow("one odd line spoils the rest")
            << header + row("2", "3u", "6") + row("x", "3u", "7") + row("4", "3u", "8") << QStringList{"none"};
    }

    void sockets()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, sockets);
        const LsofListing read = readLsofListing(listing);
        // "none" stands for an absent socket list, which differs from an empty one.
        QStringList got{QStringLiteral("none")};
        if (read.sockets) {
            got.clear();
            for (const LsofSocket &socket : *read.sockets)
                got.append(QStringLiteral("%1/%2/%3").arg(socket.pid).arg(socket.fd).arg(socket.inode));
        }
        QCOMPARE(got, sockets);
        // Whatever becomes of the sockets, the ports equal those parseLsofOutput gives for the
        // same text.
        QCOMPARE(summary(read.ports), summary(parseLsofOutput(listing)));
    }

    void rangeFilter()
    {
        QString text = header;
        for (const char *port : {"2999", "3000", "3500", "3999", "4000"})
            text += line("p", "1", QStringLiteral("*:%1").arg(port)) + "\n";
        const QList<PortInfo> ports = parseLsofOutput(text);
        // Both ends are inclusive: 3000 and 3999 stay, 2999 and 4000 go.
        QCOMPARE(summary(filterByRange(ports, PortRange{3000, 3999})),
                 (QStringList{"p/1/3000", "p/1/3500", "p/1/3999"}));
        // Without a range all five records are kept.
        QCOMPARE(filterByRange(ports, std::nullopt).size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestLsofParser)
#include "tst_lsofparser.moc"
