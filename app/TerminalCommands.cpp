// `kestrum ls`, `kestrum who` and `kestrum free`: the panel's listing, owners and stops from a terminal.
#include "app/TerminalCommands.h"

#include "core/Log.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/PortHolders.h"
#include "scanner/PortListModel.h"
#include "scanner/PortStopper.h"
#include "scanner/ProcessDetails.h"
#include "scanner/SocketListing.h"
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <variant>

#include <unistd.h>

namespace {

// A PORT range may hold at most this many ports. For example, 3000-4023 (1024 ports) is accepted
// and 3000-4024 (1025) is refused, which also bounds the set of wanted ports that run() builds
// from the spans.
constexpr int maxRangePorts = 1024;
// After a stop, the port is looked at again until then: a supervisor that starts its child again does so at
// once, and a terminal should not wait the panel's three seconds for every port.
const std::vector<std::chrono::milliseconds> terminalFreeChecks{
    std::chrono::milliseconds(0), std::chrono::milliseconds(250), std::chrono::milliseconds(750)};

// readRequest picks the command from arguments[1]. Any name other than "ls" or "who" becomes Free,
// so the name must already have passed isTerminalCommand.
enum class Command { List, Who, Free };

// One PORT argument: a port, or an inclusive range of them.
struct PortSpan
{
    // readPortSpan only builds spans with first <= last. A single port has first == last, and
    // sayNothingListens uses that to choose between "port" and "ports".
    quint16 first = 0;
    quint16 last = 0;
    // The argument as the user typed it, kept only so messages can repeat it.
    QString text;

    // Takes qint64 so the listing's and the stopper's port numbers compare without narrowing.
    [[nodiscard]] bool contains(qint64 port) const { return first <= port && port <= last; }
};

// The defaults hold when an option is absent: two seconds, SIGTERM, KILL after the wait, and
// asking for authorization. readRequest accepts every option except --json only for free.
struct Request
{
    Command command = Command::List;
    bool json = false;
    QList<PortSpan> spans;
    // How long a process is given after the first signal. From --timeout it is rounded up to whole
    // milliseconds.
    std::chrono::milliseconds timeout{2000};
    int signal = SIGTERM;
    // When false, free sets the stopper's force signal to 0, so no SIGKILL is ever sent.
    bool force = true;
    bool dryRun = false;
    bool noFail = false;
    bool all = false;
    // Only one of the inputs: run() asks for authorization only when this holds and the run is
    // interactive.
    bool ask = true;
};

// An answer given without looking at any port: help, or bad usage.
struct Answer
{
    // runTerminalCommand prints the text to stdout when the status is done and to stderr
    // otherwise, then returns this status as the exit status.
    int status = TerminalStatus::done;
    QString text;
};

// The help texts are printed as they stand, to stdout, when -h or --help is given to the
// subcommand.
const char *const listHelp = R"(Usage: kestrum ls [--json]

Lists every listening TCP socket, one line each, sorted by port: its port, address, process, user (when not
yours) and the container, systemd unit or project behind it.

Options:
  --json      One JSON array instead of the table (see kestrum(1) for its keys).
  -h, --help  Show this help.
)";

const char *const whoHelp = R"(Usage: kestrum who [--json] PORT...

Shows what listens on each PORT (a number, or a range such as 3000-3010), as kestrum ls does.
Exits 0 when every PORT has a listener, 2 when one has none.

Options:
  --json      One JSON array instead of the table.
  -h, --help  Show this help.
)";

const char *const freeHelp = R"(Usage: kestrum free [options] PORT...

Stops what listens on each PORT (a number, or a range such as 3000-3010), the right way for each holder: a
process with SIGTERM and SIGKILL after the timeout, a container through its engine, a systemd unit through its
manager. Processes merely connected to the port are left alone. Then it checks that the port is free.

Options:
  --timeout SECONDS  How long a process is given after the first signal (default 2).
  --signal NAME      The first signal instead of TERM (INT, HUP, a number...).
  --no-force         Never send KILL: a process that outlives the timeout is a failure.
  --all              Stop every process sharing a port's socket (forked workers).
  --dry-run          Say what would be stopped; stop nothing.
  --no-fail          Exit 0, not 2, when nothing listens on a PORT.
  --no-ask           Never ask for authorization to stop a system unit; fail instead.
  --json             One JSON array of what was stopped and how it went.
  -h, --help         Show this help.

Exit status: 0 every port is free, 1 a stop failed or a port is still in use, 2 nothing listened on a port,
64 bad usage.
)";

// Every usage failure exits with badUsage and prints "kestrum: " and the message, followed by a
// newline.
Answer usageError(const QString &message)
{
    return {TerminalStatus::badUsage, QStringLiteral("kestrum: %1\n").arg(message)};
}

// Only one to five ASCII digits pass, so signs, spaces and "0x" are refused before toInt runs.
// "99999" passes the length check but fails the range check, and "0" is refused.
std::optional<quint16> portNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 5 || !std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

// The text is split at its first dash. "3000-3010" gives 3000 to 3010 (11 ports), while
// "3010-3000", "3000-" and "1-2-3" are refused because one side is not a port or the two are out
// of order.
std::variant<PortSpan, Answer> readPortSpan(const QString &text)
{
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0) {
        const std::optional<quint16> port = portNumber(text);
        if (!port)
            return usageError(QStringLiteral("'%1' is not a port: give a number from 1 to 65535").arg(text));
        return PortSpan{*port, *port, text};
    }
    const std::optional<quint16> first = portNumber(QStringView(text).first(dash));
    const std::optional<quint16> last = portNumber(QStringView(text).sliced(dash + 1));
    if (!first || !last || *first > *last)
        return usageError(QStringLiteral("'%1' is not a port range: give FIRST-LAST, from 1 to 65535").arg(text));
    // The count is inclusive, so 3000-3000 counts as one port.
    if (*last - *first + 1 > maxRangePorts)
        return usageError(QStringLiteral("the range '%1' holds more than %2 ports").arg(text).arg(maxRangePorts));
    return PortSpan{*first, *last, text};
}

// "TERM", "SIGterm", "15": the signal, or none for anything else.
std::optional<int> signalNumber(QString text)
{
    // A numeric text is checked only against the range 1 to NSIG - 1, with no name lookup. "15"
    // gives 15, while "0", "-1" and "999" give none.
    bool numeric = false;
    const int number = text.toInt(&numeric);
    if (numeric)
        return number >= 1 && number < NSIG ? std::optional(number) : std::nullopt;
    // The text is uppercased and any "SIG" prefix is stripped, so "sigterm", "SIGTERM" and "term"
    // all compare equal to sigabbrev_np's "TERM".
    text = text.toUpper();
    if (text.startsWith(QStringLiteral("SIG")))
        text = text.sliced(3);
    // Signal numbers for which sigabbrev_np returns null are skipped, so those signals can be
    // given only by number.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (const char *name = ::sigabbrev_np(signal); name && text == QLatin1String(name))
            return signal;
    }
    return std::nullopt;
}

// The option's value: the next argument, or what follows its '='.
std::variant<QString, Answer> optionValue(const QStringList &arguments, qsizetype &i, const QString &option)
{
    // "--timeout=5" yields "5" without moving i. "--timeout 5" advances the caller's i past the
    // value, so the loop does not read "5" again as a port. "--timeout=" yields an empty value,
    // which the caller then refuses.
    const QString &argument = arguments[i];
    if (argument.size() > option.size() && argument[option.size()] == u'=')
        return argument.sliced(option.size() + 1);
    if (i + 1 >= arguments.size())
        return usageError(QStringLiteral("%1 needs a value").arg(option));
    return arguments[++i];
}

std::variant<Request, Answer> readRequest(const QStringList &arguments)
{
    Request request;
    const QString name = arguments.value(1);
    // arguments[0] is the program and arguments[1] the subcommand, so the options start at index
    // 2.
    request.command = name == u"ls" ? Command::List : name == u"who" ? Command::Who : Command::Free;
    const char *help = request.command == Command::List ? listHelp
                       : request.command == Command::Who ? whoHelp
                                                         : freeHelp;
    const bool freeing = request.command == Command::Free;
    bool optionsEnd = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString argument = arguments[i];
        // An argument is positional after "--", when it does not start with a dash, or when it is
        // a lone "-". A lone "-" then fails readPortSpan as an empty range.
        if (optionsEnd || !argument.startsWith(u'-') || argument == u"-") {
            if (request.command == Command::List)
                return usageError(QStringLiteral("ls takes no ports: '%1'").arg(argument));
            std::variant<PortSpan, Answer> span = readPortSpan(argument);
            if (std::holds_alternative<Answer>(span))
                return std::get<Answer>(span);
            request.spans.append(std::get<PortSpan>(span));
            continue;
        }
        // The part before '=' is used so that value options match in both spellings. Flags compare
        // the whole argument, so "--json=1" falls through to the unknown-option error.
        const QString option = argument.section(u'=', 0, 0);
        if (argument == u"--") {
            optionsEnd = true;
        } else if (argument == u"-h" || argument == u"--help") {
            // Help ends the parse at once, even after valid ports. Arguments after it are not
            // checked.
            return Answer{TerminalStatus::done, QString::fromUtf8(help)};
        } else if (argument == u"--json") {
            request.json = true;
        } else if (freeing && option == u"--timeout") {
            std::variant<QString, Answer> value = optionValue(arguments, i, option);
            if (std::holds_alternative<Answer>(value))
                return std::get<Answer>(value);
            bool ok = false;
            const double seconds = std::get<QString>(value).toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
                return usageError(QStringLiteral("--timeout takes seconds, more than 0 and at most 3600: '%1'")
                                      .arg(std::get<QString>(value)));
            request.timeout = std::chrono::milliseconds(static_cast<qint64>(std::ceil(seconds * 1000)));
        } else if (freeing && option == u"--signal") {
            std::variant<QString, Answer> value = optionValue(arguments, i, option);
            if (std::holds_alternative<Answer>(value))
                return std::get<Answer>(value);
            const std::optional<int> signal = signalNumber(std::get<QString>(value));
            if (!signal)
                return usageError(QStringLiteral("'%1' is not a signal").arg(std::get<QString>(value)));
            request.signal = *signal;
        } else if (freeing && argument == u"--no-force") {
            request.force = false;
        } else if (freeing && argument == u"--dry-run") {
            request.dryRun = true;
        } else if (freeing && argument == u"--no-fail") {
            request.noFail = true;
        } else if (freeing && argument == u"--all") {
            request.all = true;
        } else if (freeing && argument == u"--no-ask") {
            request.ask = false;
        } else {
            // Unknown options land here, and so do free's options when given to ls or who.
            return usageError(QStringLiteral("%1 has no option '%2' (see kestrum %1 --help)").arg(name, argument));
        }
    }
    // who and free need at least one span. ls was already refused any span inside the loop.
    if (request.command != Command::List && request.spans.isEmpty())
        return usageError(QStringLiteral("%1 needs a port (see kestrum %1 --help)").arg(name));
    return request;
}

// Text from elsewhere (process, user, container names) may hold control characters: a terminal shows them
// escaped, so none of them can move the cursor or clear the screen.
QString terminalText(const QString &text)
{
    // For example, "a" ESC "[2J" becomes "a\e[2J", BEL becomes "\x07", and C1 controls 0x80 to
    // 0x9f get the same hex form. Backslashes already in the text are left unchanged.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\n')
            shown += QStringLiteral("\\n");
        else if (code == u'\t')
            shown += QStringLiteral("\\t");
        else if (code == u'\r')
            shown += QStringLiteral("\\r");
        else if (code == 0x1b)
            shown += QStringLiteral("\\e");
        else if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0))
            shown += QStringLiteral("\\x%1").arg(int(code), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

// What the table and JSON tell of one row beyond the listing.
struct Described
{
    // The listed socket row, with its owner and process details from describe.
    PortInfo port;
    PortOwner owner;
    ProcessDetails details;
    // When the row has no user, describe fills this from the uid of the process.
    QString account; // whose it is: the row's user, or the process's owner
};

QString hostOf(const PortInfo &port)
{
    return boundHost(port);
}

// Wildcard and empty hosts collapse to "*". IPv6 hosts are bracketed, so "::1" becomes "[::1]",
// while IPv4 hosts are shown as they are.
QString addressColumn(const PortInfo &port)
{
    const QString host = hostOf(port);
    if (host == u"0.0.0.0" || host == u"::" || host == u"*" || host.isEmpty())
        return QStringLiteral("*");
    return host.contains(u':') ? u'[' + host + u']' : host;
}

// A container shows "name · image", or "container" when it has no name. Services and sockets show
// the unit name, and plain processes show their project name, which may be empty.
QString holderText(const Described &row)
{
    switch (row.owner.kind) {
    case PortOwner::Kind::Container: {
        const QString name = row.owner.name.isEmpty() ? QStringLiteral("container") : row.owner.name;
        return row.owner.image.isEmpty() ? name : name + QStringLiteral(" · ") + row.owner.image;
    }
    case PortOwner::Kind::Service:
    case PortOwner::Kind::Socket:
        return row.owner.name;
    case PortOwner::Kind::Process:
        break;
    }
    return row.details.projectName;
}

// The USER column appears for every row or for none: only when at least one row carries a user.
QString tableOf(const QList<Described> &rows)
{
    const bool users = std::any_of(rows.cbegin(), rows.cend(), [](const Described &row) {
        return !row.port.user.isEmpty();
    });
    QList<QStringList> lines;
    lines.append(users ? QStringList{u"PORT"_qs, u"ADDRESS"_qs, u"PID"_qs, u"USER"_qs, u"COMMAND"_qs, u"HOLDER"_qs}
                       : QStringList{u"PORT"_qs, u"ADDRESS"_qs, u"PID"_qs, u"COMMAND"_qs, u"HOLDER"_qs});
    for (const Described &row : rows) {
        QStringList line{QString::number(row.port.port), addressColumn(row.port),
                         row.port.pid > 0 ? QString::number(row.port.pid) : QStringLiteral("-")};
        if (users)
            line.append(terminalText(row.port.user));
        line.append(terminalText(PortInfo::shownCommand(row.port.command)));
        line.append(terminalText(holderText(row)));
        lines.append(line);
    }
    // The header's column count fits every line because all lines share the users choice. Each
    // width is the longest escaped cell in that column, header included.
    QList<qsizetype> widths(lines.constFirst().size(), 0);
    for (const QStringList &line : std::as_const(lines)) {
        for (qsizetype column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], line[column].size());
    }
    QString table;
    for (const QStringList &line : std::as_const(lines)) {
        QString text;
        for (qsizetype column = 0; column < line.size(); ++column) {
            const bool last = column + 1 == line.size();
            // Every column but the last is padded to its width plus two spaces. For example, with
            // a width of 4, "80" becomes "80" followed by four spaces.
            text += last ? line[column] : line[column].leftJustified(widths[column]) + QStringLiteral("  ");
        }
        // trimmed drops the padding left before an empty last column, such as a process with no
        // project.
        table += text.trimmed() + u'\n';
    }
    return table;
}

// /proc/stat's btime: start times are clock ticks after it.
std::optional<qint64> bootTime()
{
    // btime is the boot time in seconds since the epoch. A missing file or line yields none, and
    // every startedAt is then null.
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (line.startsWith("btime "))
            return line.sliced(6).trimmed().toLongLong();
    }
    return std::nullopt;
}

QJsonValue startedAt(const PortInfo &port)
{
    // Both values are read on the first call and kept for the life of the process.
    static const std::optional<qint64> boot = bootTime();
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!port.startTime || !boot || ticks <= 0)
        return QJsonValue::Null;
    // Multiplying before dividing keeps millisecond precision. For example, a boot of
    // 1,700,000,000 s and a start of 12,345 ticks at 100 ticks per second give 1,700,000,000,000 +
    // 123,450 ms, printed in UTC.
    const qint64 msecs = *boot * 1000 + static_cast<qint64>(*port.startTime) * 1000 / ticks;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The address is the raw host, not the table's "*" or bracketed form. The family is ipv6 whenever
// the host holds a colon, and a process holder's name is its command.
QJsonObject jsonOf(const Described &row)
{
    const QString host = hostOf(row.port);
    QJsonObject holder{{u"kind"_qs, ownerKindName(row.owner.kind)},
                       {u"name"_qs, row.owner.kind == PortOwner::Kind::Process ? row.port.command : row.owner.name},
                       {u"image"_qs, row.owner.image}};
    return QJsonObject{
        {u"port"_qs, row.port.port},
        {u"protocol"_qs, u"tcp"_qs},
        {u"address"_qs, host},
        {u"family"_qs, host.contains(u':') ? u"ipv6"_qs : u"ipv4"_qs},
        {u"exposed"_qs, !row.port.exposedAddress.isEmpty()},
        {u"pid"_qs, row.port.pid > 0 ? QJsonValue(row.port.pid) : QJsonValue(QJsonValue::Null)},
        {u"user"_qs, row.account},
        {u"command"_qs, row.port.command},
        {u"commandLine"_qs, row.details.commandLine},
        {u"project"_qs, row.details.projectName},
        {u"startedAt"_qs, startedAt(row.port)},
        {u"holder"_qs, holder},
    };
}

QByteArray jsonText(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Gives the JSON "outcome" strings for stopper results. record also writes "dryRun" and
// "stillInUse" directly, and Failed or any value not listed becomes "failed".
QString outcomeName(StopOutcome::Result result)
{
    switch (result) {
    case StopOutcome::Result::Stopped:
        return u"stopped"_qs;
    case StopOutcome::Result::Gone:
        return u"gone"_qs;
    case StopOutcome::Result::Refused:
        return u"refused"_qs;
    case StopOutcome::Result::StillRunning:
        return u"stillRunning"_qs;
    case StopOutcome::Result::NotAllowed:
        return u"notAllowed"_qs;
    case StopOutcome::Result::Failed:
        break;
    }
    return u"failed"_qs;
}

// Returns the name without its "SIG" prefix, such as "TERM", or the number when the signal has no
// name.
QString shortSignal(int signal)
{
    const char *name = ::sigabbrev_np(signal);
    return name ? QString::fromLatin1(name) : QString::number(signal);
}

// Two decimals: 1234 ms becomes "1.23" and 50 ms becomes "0.05".
QString seconds(qint64 msecs)
{
    return QString::number(double(msecs) / 1000.0, 'f', 2);
}

// For example, {42} gives "PID 42" and {10, 11} gives "PIDs 10, 11".
QString pidList(const QList<qint64> &pids)
{
    QStringList texts;
    for (const qint64 pid : pids)
        texts.append(QString::number(pid));
    return (pids.size() == 1 ? QStringLiteral("PID ") : QStringLiteral("PIDs ")) + texts.join(QStringLiteral(", "));
}

// One run of a subcommand: the listing, the owners and, for free, the stopper, as the panel has them.
class TerminalRun
{
public:
    TerminalRun(Request request, TerminalSetup &setup, KilledPortHistory *history)
        : m_request(std::move(request))
        , m_setup(setup)
        , m_history(history)
    {
    }

    // Must be called once per object. It creates m_owners, which describe and free use, and free
    // creates m_stopper, which stopOne uses.
    QCoro::Task<int> run();

private:
    // The lines for people; with --json the array is the answer.
    void say(const QString &line)
    {
        // Under --json nothing else goes to stdout, so it holds only the array. complain writes to
        // stderr in both modes.
        if (!m_request.json)
            m_setup.out((terminalText(line) + u'\n').toUtf8());
    }
    void complain(const QString &line) { m_setup.err((terminalText(line) + u'\n').toUtf8()); }

    QCoro::Task<QList<Described>> describe(QList<PortInfo> rows, QHash<PortIdentity, QString> cgroups);
    QCoro::Task<int> free(const QList<Described> &rows);
    // Stops what holds one port number and tells how it went; false when it failed.
    QCoro::Task<bool> freePort(qint64 number, QList<Described> rows);
    QCoro::Task<bool> stopOne(const Described &row, QList<PortInfo> holders, const QString &what);
    // One object of free's JSON: the row, how its stop went and why.
    void record(const Described &row, const QString &outcome, const QString &reason);
    void record(const Described &row, const StopOutcome &outcome, const QString &reason)
    {
        record(row, outcomeName(outcome.result), reason);
    }
    void sayNothingListens(const PortSpan &span)
    {
        complain(span.first == span.last ? QStringLiteral("nothing listens on port %1").arg(span.text)
                                          : QStringLiteral("nothing listens on ports %1").arg(span.text));
    }

    Request m_request;
    TerminalSetup &m_setup;
    KilledPortHistory *m_history; // none for a dry run
    // Made in run() with the authorization choice of this run.
    std::unique_ptr<PortOwners> m_owners;
    std::unique_ptr<PortStopper> m_stopper;
    // Holds the listed rows for the stopper and for stopOne's lookup of each process of a stop of
    // several.
    PortListModel m_model;
    // Filled by record during free only. who and ls build their own array from the rows.
    QJsonArray m_json;
};

QCoro::Task<QList<Described>> TerminalRun::describe(QList<PortInfo> rows, QHash<PortIdentity, QString> cgroups)
{
    // Owners may resolve asynchronously. The wait on idle happens only while the owners are busy,
    // so no wait is made when the owners are already settled.
    m_owners->update(rows, cgroups);
    if (m_owners->isBusy())
        co_await qCoro(m_owners.get(), &PortOwners::idle);

    // The pids are unique and kept in first-seen order. mapped keeps that order, so resultAt(i)
    // belongs to pids[i].
    QList<qint64> pids;
    for (const PortInfo &row : std::as_const(rows)) {
        if (row.pid > 0 && !pids.contains(row.pid))
            pids.append(row.pid);
    }
    // Each process's project walk may wait on its file system: all of them at once, off this thread.
    const QString home = QDir::homePath();
    QHash<qint64, ProcessDetails> details;
    if (!pids.isEmpty()) {
        QFuture<ProcessDetails> reading =
            QtConcurrent::mapped(pids, [home](qint64 pid) { return readProcessDetails(pid, home); });
        co_await qCoro(reading).waitForFinished();
        for (qsizetype i = 0; i < pids.size(); ++i)
            details.insert(pids[i], reading.resultAt(i));
    }

    // Caches uid-to-name lookups so that each uid is resolved once, however many of its rows there
    // are.
    QHash<uid_t, QString> names;
    QList<Described> described;
    for (const PortInfo &row : std::as_const(rows)) {
        // A row without a pid gets default details, because the lookup of pid 0 finds nothing.
        Described each{row, m_owners->ownerOf(row), details.value(row.pid), row.user};
        if (each.account.isEmpty()) {
            if (const std::optional<uid_t> uid = processOwner(row.pid)) {
                if (!names.contains(*uid))
                    names.insert(*uid, userName(*uid));
                each.account = names.value(*uid);
            }
        }
        described.append(std::move(each));
    }
    co_return described;
}

QCoro::Task<int> TerminalRun::run()
{
    PortOwnersSetup ownersSetup = m_setup.owners;
    // Authorization is asked for only without --no-ask and when the run is interactive. The
    // interactive value from the setup is used when given, and otherwise whether stdin is a
    // terminal.
    ownersSetup.askForAuthorization =
        m_request.ask && m_setup.interactive.value_or(::isatty(STDIN_FILENO) == 1);
    m_owners = std::make_unique<PortOwners>(std::move(ownersSetup));

    SockDiag diag;
    // For who and free, the listing is narrowed to the named ports, with overlaps merged:
    // "3000-3002" and "3001" give {3000, 3001, 3002}. For ls it stays empty, which asks for every
    // socket.
    std::optional<QSet<quint16>> wanted;
    if (m_request.command != Command::List) {
        wanted.emplace();
        for (const PortSpan &span : std::as_const(m_request.spans)) {
            // The loop counter is an int because a quint16 counter would wrap at 65535 and never
            // end a span that reaches it.
            for (int port = span.first; port <= span.last; ++port)
                wanted->insert(static_cast<quint16>(port));
        }
    }
    SocketListing listing = readSocketListing(diag, wanted);
    // The error holds an errno value, which strerror turns into text.
    if (listing.error) {
        complain(QStringLiteral("kestrum: the kernel's socket table could not be read: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(*listing.error))));
        co_return TerminalStatus::failed;
    }
    const QList<Described> rows = co_await describe(listing.rows, listing.cgroups);

    // free prints its own lines and JSON and chooses its own status.
    if (m_request.command == Command::Free)
        co_return co_await free(rows);

    // For who, every span without a listener is reported, and the exit status becomes
    // nothingListens. The rows that were found are still printed. ls has no spans and always ends
    // done here.
    int status = TerminalStatus::done;
    for (const PortSpan &span : std::as_const(m_request.spans)) {
        const bool held = std::any_of(rows.cbegin(), rows.cend(), [&](const Described &row) {
            return span.contains(row.port.port);
        });
        if (!held) {
            sayNothingListens(span);
            status = TerminalStatus::nothingListens;
        }
    }
    // JSON is printed even when there are no rows (an empty array). The table is printed only when
    // there is at least one row.
    if (m_request.json) {
        QJsonArray array;
        for (const Described &row : rows)
            array.append(jsonOf(row));
        m_setup.out(jsonText(array));
    } else if (!rows.isEmpty()) {
        m_setup.out(tableOf(rows).toUtf8());
    }
    co_return status;
}

void TerminalRun::record(const Described &row, const QString &outcome, const QString &reason)
{
    QJsonObject entry = jsonOf(row);
    entry.insert(u"outcome"_qs, outcome);
    entry.insert(u"reason"_qs, reason);
    m_json.append(entry);
}

QCoro::Task<int> TerminalRun::free(const QList<Described> &rows)
{
    QList<PortInfo> ports;
    for (const Described &row : rows)
        ports.append(row.port);
    // The stopper works on the rows listed at the start; the socket table is not read again here.
    m_model.setPorts(ports);
    PortStopperSetup setup;
    setup.signalling = m_setup.signalling;
    setup.termSignal = m_request.signal;
    setup.termWait = m_request.timeout;
    // With --no-force the force signal is 0, which the stopper takes as no SIGKILL.
    setup.forceSignal = m_request.force ? SIGKILL : 0;
    setup.freePortChecks = terminalFreeChecks;
    m_stopper = std::make_unique<PortStopper>(m_model, *m_owners, setup);
    // The panel's history shows the ports stopped here too; the usage counters are the panel's alone.
    if (m_history)
        QObject::connect(m_stopper.get(), &PortStopper::portKilled, m_history, &KilledPortHistory::addRecord);

    // failed takes precedence over unheld, so exit 1 beats exit 2. --no-fail clears only the
    // nothing-listens case.
    bool failed = false;
    bool unheld = false;
    QSet<qint64> done;
    for (const PortSpan &span : std::as_const(m_request.spans)) {
        // The distinct port numbers in this span, in the listing's order.
        QList<qint64> numbers;
        for (const Described &row : rows) {
            if (span.contains(row.port.port) && !numbers.contains(row.port.port))
                numbers.append(row.port.port);
        }
        if (numbers.isEmpty()) {
            sayNothingListens(span);
            unheld = true;
            continue;
        }
        for (const qint64 number : std::as_const(numbers)) {
            // A port named twice (3000 and 3000-3010) is stopped once.
            if (done.contains(number))
                continue;
            done.insert(number);
            // Every row on this port goes to freePort, across all addresses and processes.
            QList<Described> held;
            for (const Described &row : rows) {
                if (row.port.port == number)
                    held.append(row);
            }
            if (!co_await freePort(number, held))
                failed = true;
        }
    }
    // The JSON is printed once, after every port has been tried, including failures.
    if (m_request.json)
        m_setup.out(jsonText(m_json));
    if (failed)
        co_return TerminalStatus::failed;
    if (unheld && !m_request.noFail)
        co_return TerminalStatus::nothingListens;
    co_return TerminalStatus::done;
}

QCoro::Task<bool> TerminalRun::freePort(qint64 number, QList<Described> rows)
{
    // ok only ever goes from true to false. In `stopOne(...) && ok`, the call comes first, so
    // every holder is still tried after an earlier failure.
    bool ok = true;
    // A container or unit is stopped once, however many of its processes hold the port.
    QSet<QString> ownersStopped;
    QSet<quint64> socketsStopped;
    for (const Described &row : std::as_const(rows)) {
        // Containers and units are keyed by container id, or by name when the id is empty. Their
        // stop goes to stopOne with no sharers.
        const PortOwner::Kind kind = row.owner.stopKind();
        if (kind != PortOwner::Kind::Process) {
            const QString key = row.owner.containerId.isEmpty() ? row.owner.name : row.owner.containerId;
            if (ownersStopped.contains(key))
                continue;
            ownersStopped.insert(key);
            const QString what = kind == PortOwner::Kind::Container ? QStringLiteral("container %1").arg(holderText(row))
                                                                    : row.owner.name;
            ok = co_await stopOne(row, {}, what) && ok;
            continue;
        }
        // A process the stopper refuses outright is reported together with the command its owner
        // can run, and it counts as a failure.
        if (std::optional<StopOutcome> refusal = PortStopper::foreignRefusal(row.port, row.owner)) {
            const QString reason = QStringLiteral("port %1 belongs to %2; Kestrum cannot stop it; run: %3")
                                       .arg(number)
                                       .arg(refusal->owner, refusal->copyCommand);
            complain(reason);
            record(row, *refusal, reason);
            ok = false;
            continue;
        }
        // Forked workers share one socket: the port is free only once all of them have ended.
        if (row.port.socketInode != 0 && socketsStopped.contains(row.port.socketInode))
            continue;
        // The sharers are the other pids on the same nonzero socket inode. A row whose inode is 0
        // is always handled on its own.
        QList<PortInfo> sharing;
        for (const Described &other : std::as_const(rows)) {
            if (other.port.pid != row.port.pid && other.port.socketInode != 0
                && other.port.socketInode == row.port.socketInode)
                sharing.append(other.port);
        }
        // The inode is marked before the decision, so the other sharers are skipped later whether
        // they were stopped or refused. For example, with pids 10 and 11 on inode 500 and no
        // --all, one NotAllowed record names "PIDs 10, 11", and row 11 is skipped.
        socketsStopped.insert(row.port.socketInode);
        if (!sharing.isEmpty() && !m_request.all) {
            QList<qint64> pids{row.port.pid};
            for (const PortInfo &other : std::as_const(sharing))
                pids.append(other.pid);
            const QString reason = QStringLiteral("port %1 is held by %2 processes sharing one socket (%3); nothing "
                                                  "was stopped: run with --all to stop them all")
                                       .arg(number)
                                       .arg(pids.size())
                                       .arg(pidList(pids));
            complain(reason);
            record(row, StopOutcome{row.port.pid, StopOutcome::Result::NotAllowed, {}}, reason);
            ok = false;
            continue;
        }
        // For example, "node, PIDs 10, 11" becomes the "what" that stopOne's messages show.
        QList<qint64> pids{row.port.pid};
        for (const PortInfo &other : std::as_const(sharing))
            pids.append(other.pid);
        const QString what = QStringLiteral("%1, %2").arg(row.port.command, pidList(pids));
        ok = co_await stopOne(row, sharing, what) && ok;
    }
    co_return ok;
}

QCoro::Task<bool> TerminalRun::stopOne(const Described &row, QList<PortInfo> holders, const QString &what)
{
    PortStopper &stopper = *m_stopper;
    const qint64 number = row.port.port;
    // A dry run never calls the stopper. It reports and records "dryRun" and counts as success.
    if (m_request.dryRun) {
        say(QStringLiteral("would free %1 (%2)").arg(number).arg(what));
        record(row, u"dryRun"_qs, QString());
        co_return true;
    }

    QList<PortHolder> stillInUse;
    bool checked = false;
    // The connections live on this local object, so they end with stopOne and the lambdas never
    // outlive the locals they capture by reference.
    QObject context;
    // Only holders found on this port number are kept. Checks for other ports emitted by the same
    // stopper are ignored.
    QObject::connect(&stopper, &PortStopper::portStillInUse, &context,
                     [&stillInUse, number](const PortInfo &port, const PortHolder &holder) {
                         if (port.port == number)
                             stillInUse.append(holder);
                     });
    // Records whether the check came during the stop itself, so the later wait happens only when
    // it has not come yet.
    QObject::connect(&stopper, &PortStopper::portsChecked, &context, [&checked] { checked = true; });

    QElapsedTimer clock;
    clock.start();
    const bool several = !holders.isEmpty();
    // stopAll is used when other processes share the socket (under --all); a single holder goes
    // through stopPort.
    QCoro::Task<StopOutcome> stopping = several ? stopper.stopAll(row.port, std::move(holders))
                                                : stopper.stopPort(row.port);
    StopOutcome outcome = co_await std::move(stopping);
    // The elapsed time covers the stop alone, not the later free-port checks.
    const qint64 took = clock.elapsed();

    // Only a Stopped result waits for the free-port checks, after which stillInUse holds what they
    // found.
    if (outcome.result == StopOutcome::Result::Stopped && !checked)
        co_await qCoro(&stopper, &PortStopper::portsChecked);
    std::optional<PortHolder> still = stillInUse.isEmpty() ? std::nullopt : std::optional(stillInUse.constFirst());
    // Gone signalled nothing, so the check is replaced by a fresh lookup of the port off this
    // thread.
    if (outcome.result == StopOutcome::Result::Gone) {
        // Nothing of ours was signalled: whatever listens now still holds the port.
        QFuture<std::optional<PortHolder>> looking = QtConcurrent::run([number] {
            SockDiag diag;
            return findPortHolder(diag, static_cast<quint16>(number), {});
        });
        still = co_await looking;
    }

    QString reason;
    bool ok = true;
    // A listener found after Stopped or Gone turns success into a "stillInUse" failure and returns
    // before the switch. A holder with no pid is named only by its user, and a known parent is
    // added as the one that restarted it.
    if (still && (outcome.result == StopOutcome::Result::Stopped || outcome.result == StopOutcome::Result::Gone)) {
        reason = still->pid > 0 ? QStringLiteral("port %1 is still in use: %2 (PID %3)")
                                      .arg(number)
                                      .arg(still->command)
                                      .arg(still->pid)
                                : QStringLiteral("port %1 is still in use by a process of %2").arg(number).arg(still->userName);
        if (still->parentCommand)
            reason += QStringLiteral(", restarted by %1 (PID %2)").arg(*still->parentCommand).arg(still->parentPid);
        complain(reason);
        record(row, u"stillInUse"_qs, reason);
        co_return false;
    }
    switch (outcome.result) {
    case StopOutcome::Result::Stopped:
        // endedOn is the signal that ended the holder, as in "freed 3000 (node, PID 42, ended on
        // TERM in 0.31 s)". When it is 0, the plain "stopped in" form is used.
        if (outcome.endedOn != 0)
            say(QStringLiteral("freed %1 (%2, ended on %3 in %4 s)")
                    .arg(number)
                    .arg(what, shortSignal(outcome.endedOn), seconds(took)));
        else
            say(QStringLiteral("freed %1 (%2, stopped in %3 s)").arg(number).arg(what, seconds(took)));
        break;
    case StopOutcome::Result::Gone:
        say(QStringLiteral("port %1 is free: %2 had already ended").arg(number).arg(what));
        break;
    case StopOutcome::Result::Refused:
        reason = outcome.reason.isEmpty()
            ? QStringLiteral("port %1 belongs to %2; Kestrum cannot stop it").arg(number).arg(outcome.owner)
            : QStringLiteral("port %1: could not stop %2: %3").arg(number).arg(what, outcome.reason);
        if (!outcome.copyCommand.isEmpty())
            reason += QStringLiteral("; run: %1").arg(outcome.copyCommand);
        ok = false;
        break;
    case StopOutcome::Result::StillRunning:
        // The message depends on --no-force: with force, even SIGKILL was not enough; without it,
        // the timeout and first signal are named.
        reason = m_request.force
            ? QStringLiteral("port %1: %2 is still running after SIGKILL").arg(number).arg(what)
            : QStringLiteral("port %1: %2 is still running %3 s after SIG%4 (--no-force)")
                  .arg(number)
                  .arg(what, seconds(m_request.timeout.count()), shortSignal(m_request.signal));
        ok = false;
        break;
    case StopOutcome::Result::NotAllowed:
        reason = QStringLiteral("port %1: %2 was not stopped: %3")
                     .arg(number)
                     .arg(what, outcome.reason.isEmpty() ? QStringLiteral("not a process Kestrum may stop")
                                                         : outcome.reason);
        ok = false;
        break;
    case StopOutcome::Result::Failed:
        reason = QStringLiteral("port %1: could not stop %2: %3").arg(number).arg(what, outcome.reason);
        if (!outcome.copyCommand.isEmpty())
            reason += QStringLiteral("; run: %1").arg(outcome.copyCommand);
        ok = false;
        break;
    }
    // Only failures set a reason, so success goes through say and failure goes to stderr.
    if (!reason.isEmpty())
        complain(reason);

    // Each process of a stop of several, with how it went.
    if (outcome.each.empty()) {
        // A single stop is recorded once, with its overall outcome.
        record(row, outcome, reason);
    } else {
        // Each process of a stop of several gets its own record, using its listed row when the
        // model has one and the stopped row otherwise. The shared reason is attached only to
        // entries that failed.
        for (const StopOutcome &each : outcome.each) {
            const PortInfo listed = m_model.find(each.pid, number).value_or(row.port);
            Described one = row;
            one.port = listed;
            record(one, each, each.failed() ? reason : QString());
        }
    }
    co_return ok;
}

} // namespace

// Only an exact "ls", "who" or "free" in the first argument counts, so "kestrum --help ls" is not
// a terminal command.
bool isTerminalCommand(const QStringList &arguments)
{
    static const QStringList commands{u"ls"_qs, u"who"_qs, u"free"_qs};
    return arguments.size() > 1 && commands.contains(arguments[1]);
}

QCoro::Task<int> runTerminalCommand(QStringList arguments, TerminalSetup setup)
{
    // The default sinks flush each write, which keeps stdout and stderr lines in order when both
    // go to one terminal.
    if (!setup.out)
        setup.out = [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
            std::fflush(stdout);
        };
    if (!setup.err)
        setup.err = [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
            std::fflush(stderr);
        };
    std::variant<Request, Answer> read = readRequest(arguments);
    if (std::holds_alternative<Answer>(read)) {
        const Answer &answer = std::get<Answer>(read);
        (answer.status == TerminalStatus::done ? setup.out : setup.err)(answer.text.toUtf8());
        co_return answer.status;
    }
    // Parsing finished without an answer, so the subcommand runs.
    Request request = std::get<Request>(std::move(read));

    // The stop's log lines are the panel's; here the answer is what is printed.
    Log::setStandardOutput(false);
    // Preferences is declared before history, so it is destroyed after the history that was built
    // from it.
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<KilledPortHistory> history;
    // Only a real free touches the stored history. ls, who and a dry run leave the preferences
    // unopened, and they pass no history.
    if (request.command == Command::Free && !request.dryRun) {
        preferences = std::make_unique<Preferences>(setup.preferencesPath.isEmpty() ? Preferences::defaultPath()
                                                                                    : setup.preferencesPath);
        history = std::make_unique<KilledPortHistory>(*preferences);
    }
    TerminalRun run(std::move(request), setup, history.get());
    // run borrows setup, which lives in this coroutine's frame until the run finishes.
    const int status = co_await run.run();
    // The history's insertion is queued on its thread: it lands before the command ends.
    QCoreApplication::sendPostedEvents();
    co_return status;
}

int terminalMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrum"));
    QCoreApplication::setOrganizationName(QStringLiteral("kestrum"));
    int status = TerminalStatus::failed;
    // The command's status is copied out before the loop is told to end, and terminalMain returns
    // it instead of the exit code of exec.
    auto running = [&]() -> QCoro::Task<> {
        status = co_await runTerminalCommand(QCoreApplication::arguments());
        QCoreApplication::exit(0);
    };
    // A zero-delay timer starts the command once exec is running, because its awaits resume
    // through the event loop.
    QTimer::singleShot(0, &app, [&] { running(); });
    QCoreApplication::exec();
    return status;
}
