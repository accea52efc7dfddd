// Usage: kestrum-test-prefs-writer <file>
//        kestrum-test-prefs-writer <file> labels <tag> <count>
//        kestrum-test-prefs-writer <file> settings <count>
// The first rewrites the preferences file as fast as it can, with values of every type, until it is killed.
// The others say "ready", wait for a line on standard input so that two of them start together, then add
// <count> labels named <tag>-<n> one change at a time, or set and remove plain keys <count> times; then they end.
#include "stores/Preferences.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace {

void sayReady()
{
    std::puts("ready");
    std::fflush(stdout);
}

void awaitGo()
{
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        std::exit(3);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Preferences preferences(QString::fromLocal8Bit(argv[1]));
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    if (mode == QLatin1String("labels") && argc == 5) {
        const QString tag = QString::fromLocal8Bit(argv[3]);
        const int count = QByteArray(argv[4]).toInt();
        sayReady();
        awaitGo();
        for (int n = 0; n < count; ++n)
            preferences.update(PreferenceKey::PortLabels, [&](const QVariant &stored) {
                QVariantMap labels = stored.toMap();
                labels.insert(QStringLiteral("%1-%2").arg(tag).arg(n), QStringLiteral("label %1").arg(n));
                return QVariant(labels);
            });
        return 0;
    }
    if (mode == QLatin1String("settings") && argc == 4) {
        const int count = QByteArray(argv[3]).toInt();
        sayReady();
        awaitGo();
        for (int n = 0; n < count; ++n) {
            preferences.setValue(PreferenceKey::AppPortsKilled, qint64(n));
            preferences.setValue(PreferenceKey::UserName, QStringLiteral("writer %1").arg(n));
            preferences.remove(PreferenceKey::UserName);
        }
        return 0;
    }
    if (argc != 2)
        return 2;

    for (qint64 i = 0;; ++i) {
        preferences.setValue(PreferenceKey::AppPortsKilled, qint64(i));
        preferences.setValue(PreferenceKey::KilledPortHistory, QByteArray(4096 + i % 512, char('a' + i % 26)));
        preferences.setValue(PreferenceKey::AppLastTracked, QDateTime::currentDateTimeUtc());
        preferences.setValue(PreferenceKey::QuietRules, QVariantList{i, 0.5, QStringLiteral("text ✓")});
        if (i == 0)
            sayReady();
    }
}
