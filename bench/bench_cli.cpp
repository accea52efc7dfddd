// The command line against lsof, as a user meets them in a terminal: the whole-process wall time of
// `kestrum who PORT` beside `lsof -nP -iTCP:PORT -sTCP:LISTEN`, and of `kestrum ls` beside
// `lsof -nP -iTCP -sTCP:LISTEN`, on 1,000 listeners and 40,000 open files over 300 processes, PORT one of the
// load's. Runs alternate (kestrum, lsof, kestrum, lsof, ...) so that both meet the same machine; medians after one
// warm-up each. kestrum runs without a display, in a throwaway home. Started as root, the load runs as nobody and
// the whole measurement runs as nobody too, in a child: root's lsof and /proc hide costs a user pays.
//
// Usage: bench_cli [ROUNDS] [--kestrum PATH]   ROUNDS of each run (default 15); PATH the kestrum to measure
// Targets: `kestrum who` at most a quarter of lsof's time, `kestrum ls` at most half.
#include "AsAnotherUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The parent, started as root, runs itself again as nobody with this and the load's port.
constexpr const char *measureOnlyFlag = "--measure-only";

struct Options
{
    int rounds = 15;
    QString kestrum = QStringLiteral(KESTRUM_APP);
    int measureOnlyPort = 0;
};

std::optional<Options> parse(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        bool number = false;
        if (argument == QStringLiteral("--kestrum") && i + 1 < arguments.size()) {
            options.kestrum = arguments[++i];
        } else if (argument == QLatin1String(measureOnlyFlag) && i + 1 < arguments.size()) {
            options.measureOnlyPort = arguments[++i].toInt();
        } else if (const int rounds = argument.toInt(&number); number && rounds > 0) {
            options.rounds = rounds;
        } else {
            return std::nullopt;
        }
    }
    return options;
}


double now()
{
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Run
{
    double seconds = 0;
    int status = 0; // as waitpid gives it
    QByteArray output;
    QByteArray errors;
};

// One command, timed from its start to its end, spawned without a shell; its output goes to files read afterwards,
// so that nothing of ours runs while it does.
class Runner
{
public:
    Runner(const QProcessEnvironment &environment, const QTemporaryDir &folder)
        : m_outputPath(QFile::encodeName(folder.filePath(QStringLiteral("output"))).toStdString()),
          m_errorsPath(QFile::encodeName(folder.filePath(QStringLiteral("errors"))).toStdString())
    {
        for (const QString &entry : environment.toStringList())
            m_environment.push_back(entry.toLocal8Bit().toStdString());
    }

    std::optional<Run> run(const QStringList &command) const
    {
        std::vector<std::string> words;
        for (const QString &word : command)
            words.push_back(QFile::encodeName(word).toStdString());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = m_environment;
        std::vector<char *> envp;
        for (std::string &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        ::posix_spawn_file_actions_init(&files);
        ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, m_errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        Run run;
        pid_t pid = 0;
        const double start = now();
        const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(spawned));
            return std::nullopt;
        }
        while (::waitpid(pid, &run.status, 0) < 0) {
            if (errno != EINTR)
                return std::nullopt;
        }
        run.seconds = now() - start;
        run.output = readFile(m_outputPath);
        run.errors = readFile(m_errorsPath);
        return run;
    }

private:
    static QByteArray readFile(const std::string &path)
    {
        QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::vector<std::string> m_environment;
    std::string m_outputPath;
    std::string m_errorsPath;
};

// How a run's output shows the port: kestrum's table has it as a row's first column, lsof as "ADDRESS:PORT (LISTEN)".
bool kestrumNames(const QByteArray &output, int port)
{
    const QByteArray wanted = QByteArray::number(port);
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields.first() == wanted)
            return true;
    }
    return false;
}

bool lsofNames(const QByteArray &output, int port)
{
    return output.contains(":" + QByteArray::number(port) + " (LISTEN)");
}

int lineCount(const QByteArray &output)
{
    return static_cast<int>(output.count('\n'));
}

struct Case
{
    QString name;
    QStringList command;
    bool (*names)(const QByteArray &, int);
    std::vector<double> seconds;
    int lines = 0; // of the last run's output
};

struct Pair
{
    Case kestrum;
    Case lsof;
    double target; // kestrum's median over lsof's at most
    const char *targetText;
};

// Runs the case once; a run that failed or did not list the port ends the benchmark: its time would be an error's.
bool runCase(const Runner &runner, Case &subject, int port, bool record)
{
    const std::optional<Run> run = runner.run(subject.command);
    if (!run)
        return false;
    const bool exited = WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0;
    if (!exited || !subject.names(run->output, port)) {
        if (!WIFEXITED(run->status))
            std::fprintf(stderr, "%s ended on signal %d\n", qPrintable(subject.name), WTERMSIG(run->status));
        else if (!exited)
            std::fprintf(stderr, "%s exited with %d\n", qPrintable(subject.name), WEXITSTATUS(run->status));
        else
            std::fprintf(stderr, "%s did not list port %d\n", qPrintable(subject.name), port);
        std::fprintf(stderr, "its output began:\n%s\nits errors:\n%s\n", run->output.left(800).constData(),
                     run->errors.left(800).constData());
        return false;
    }
    if (record)
        subject.seconds.push_back(run->seconds);
    subject.lines = lineCount(run->output);
    return true;
}

// As in a terminal: no display, no session bus, a home and XDG folders of its own (empty, as on a first run).
QProcessEnvironment terminalEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys()) {
        if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("QT_")))
            environment.remove(key);
    }
    for (const char *key : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(key));
    environment.insert(QStringLiteral("HOME"), home.path());
    const std::pair<const char *, const char *> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                             {"XDG_STATE_HOME", "state"},
                                                             {"XDG_CACHE_HOME", "cache"},
                                                             {"XDG_DATA_HOME", "data"},
                                                             {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &[key, folder] : folders) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        environment.insert(QString::fromLatin1(key), path);
    }
    return environment;
}

double loadAverage()
{
    double average = -1;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &average) != 1)
            average = -1;
        std::fclose(file);
    }
    return average;
}

void printCase(const Case &subject)
{
    const auto [least, most] = std::minmax_element(subject.seconds.cbegin(), subject.seconds.cend());
    std::printf("  %-44s %9.1f ms   (%.1f to %.1f ms; %d lines out)\n", qPrintable(subject.name),
                median(subject.seconds) * 1000, *least * 1000, *most * 1000, subject.lines);
}

// Every pair, as the user this process runs as, on the load that is up.
int measure(const Options &options, int port)
{
    const uid_t user = geteuid();
    std::printf("== as %s (euid %u) ==\n", qPrintable(accountName(user)), static_cast<unsigned>(user));
    const QTemporaryDir home;
    const QTemporaryDir scratch;
    if (!home.isValid() || !scratch.isValid()) {
        std::fprintf(stderr, "could not make a temporary folder\n");
        return 1;
    }
    const Runner runner(terminalEnvironment(home), scratch);
    const QString lsof = QStandardPaths::findExecutable(QStringLiteral("lsof"));
    if (lsof.isEmpty()) {
        std::fprintf(stderr, "lsof is not installed\n");
        return 1;
    }
    const QString portText = QString::number(port);

    const auto kestrum = [&](const QStringList &arguments) {
        return Case{QStringLiteral("kestrum ") + arguments.join(u' '), QStringList{options.kestrum} + arguments,
                    kestrumNames, {}, 0};
    };
    const auto lsofWith = [&](const QString &selection) {
        const QStringList arguments{QStringLiteral("-nP"), selection, QStringLiteral("-sTCP:LISTEN")};
        return Case{QStringLiteral("lsof ") + arguments.join(u' '), QStringList{lsof} + arguments, lsofNames, {}, 0};
    };
    std::vector<Pair> pairs{
        {kestrum({QStringLiteral("who"), portText}), lsofWith(QStringLiteral("-iTCP:") + portText), 0.25,
         "kestrum who at most a quarter of lsof's time"},
        {kestrum({QStringLiteral("ls")}), lsofWith(QStringLiteral("-iTCP")), 0.5,
         "kestrum ls at most half of lsof's time"},
    };

    const double loadBefore = loadAverage();
    for (int round = 0; round <= options.rounds; ++round) {
        for (Pair &pair : pairs) {
            // Round 0 is the warm-up.
            if (!runCase(runner, pair.kestrum, port, round > 0) || !runCase(runner, pair.lsof, port, round > 0))
                return 1;
        }
    }

    std::printf("kestrum: %s\n", qPrintable(options.kestrum));
    std::printf("whole-process wall time, median of %d runs each, alternating, after one warm-up each "
                "(load average %.2f before, %.2f after):\n",
                options.rounds, loadBefore, loadAverage());
    for (const Pair &pair : pairs) {
        printCase(pair.kestrum);
        printCase(pair.lsof);
        const double ratio = median(pair.kestrum.seconds) / median(pair.lsof.seconds);
        std::printf("  %-44s %9.3f      (target: at most %.2f)\n", "kestrum / lsof", ratio, pair.target);
    }
    for (const Pair &pair : pairs) {
        const double ratio = median(pair.kestrum.seconds) / median(pair.lsof.seconds);
        std::printf("%s: %s (%.3f)\n", ratio <= pair.target ? "target met" : "target NOT met", pair.targetText,
                    ratio);
    }
    std::fflush(stdout);
    return 0;
}

// This program again as `account`, measuring on the load that is up.
int measureAs(const passwd &account, const Options &options, int port, const QTemporaryDir &copies)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QFile::decodeName(account.pw_dir));
    environment.insert(QStringLiteral("USER"), QString::fromLocal8Bit(account.pw_name));
    environment.insert(QStringLiteral("LOGNAME"), QString::fromLocal8Bit(account.pw_name));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(QStringLiteral("/"));
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    runAs(child, account.pw_uid, account.pw_gid);
    std::fflush(stdout);
    child.start(runnableByOthers(QCoreApplication::applicationFilePath(), copies),
                {QString::number(options.rounds), QStringLiteral("--kestrum"),
                 runnableByOthers(options.kestrum, copies), QString::fromLatin1(measureOnlyFlag),
                 QString::number(port)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the run as %s failed (exit code %d)\n", account.pw_name, child.exitCode());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: bench_cli [ROUNDS] [--kestrum PATH]\n");
        return 64;
    }
    if (options->measureOnlyPort > 0)
        return measure(*options, options->measureOnlyPort);
    if (!QFileInfo(options->kestrum).isExecutable()) {
        std::fprintf(stderr, "no kestrum to run at %s (build it, or give --kestrum PATH)\n",
                     qPrintable(options->kestrum));
        return 1;
    }

    const passwd *nobody = nullptr;
    if (geteuid() == 0) {
        nobody = getpwnam("nobody");
        if (!nobody) {
            std::fprintf(stderr, "no user nobody to run as\n");
            return 1;
        }
    }
    const QTemporaryDir copies;
    const QString helper = nobody ? runnableByOthers(QStringLiteral(KESTRUM_TEST_LISTENER), copies)
                                  : QStringLiteral(KESTRUM_TEST_LISTENER);

    // The load ends when its standard input closes: with this process, however that ends.
    QProcess load;
    if (nobody)
        runAs(load, nobody->pw_uid, nobody->pw_gid);
    load.start(helper, {QStringLiteral("--load"), QStringLiteral("1000"), QStringLiteral("40000"),
                        QStringLiteral("300")});
    const int port = load.waitForReadyRead(120000) ? load.readLine().trimmed().toInt() : -1;
    if (port <= 0) {
        std::fprintf(stderr, "the load did not start (file limits?)\n");
        return 1;
    }
    std::printf("load: 1,000 listeners and 40,000 open files over 300 processes, run by %s; port %d is one of its "
                "listeners\n",
                qPrintable(accountName(nobody ? nobody->pw_uid : geteuid())), port);

    const int result = nobody ? measureAs(*nobody, *options, port, copies) : measure(*options, port);

    load.closeWriteChannel();
    if (!load.waitForFinished(60000)) {
        load.kill();
        load.waitForFinished();
    }
    return result;
}
