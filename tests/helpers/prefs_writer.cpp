// Usage: kestrum-test-prefs-writer <file>
// Rewrites the preferences file as fast as it can, with values of every type, until it is killed.
#include "stores/Preferences.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Preferences preferences(QString::fromLocal8Bit(argv[1]));
    for (qint64 i = 0;; ++i) {
        preferences.setValue(PreferenceKey::AppPortsKilled, qint64(i));
        preferences.setValue(PreferenceKey::KilledPortHistory, QByteArray(4096 + i % 512, char('a' + i % 26)));
        preferences.setValue(PreferenceKey::AppLastTracked, QDateTime::currentDateTimeUtc());
        preferences.setValue(PreferenceKey::QuietRules, QVariantList{i, 0.5, QStringLiteral("text ✓")});
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
