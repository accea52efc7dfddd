/*
 * Gathers descriptive facts about the host: CPU architecture and vendor from uname and
 * /proc/cpuinfo text, the distribution's name and version from os-release, and the user's
 * preferred language from the system locale. cpuVendor(), classifyCpu() and threePartVersion()
 * work only on the text passed to them, while the other functions read the running system. Every
 * function falls back to an empty string or a fixed default rather than failing.
 */
#include "platform/SystemInfo.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <sys/utsname.h>

namespace {

// One value of os-release, unquoted.
QString osReleaseValue(const QString &key)
{
    // The first file that opens decides: if /etc/os-release exists but lacks the key,
    // /usr/lib/os-release is not consulted.
    for (const QString &path : {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (!line.startsWith(key + u'='))
                continue;
            QString value = line.mid(key.size() + 1).trimmed();
            // Strips one pair of matching surrounding quotes, single or double; a lone or
            // mismatched quote is kept as part of the value.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            return value;
        }
        return {};
    }
    return {};
}

} // namespace

QString SystemInfo::machineName()
{
    utsname name{};
    return ::uname(&name) == 0 ? QString::fromLocal8Bit(name.machine) : QString();
}

QString SystemInfo::cpuVendor(const QString &cpuinfo)
{
    // Multiline mode lets ^ match at each line start; the first vendor_id line wins, which is the
    // first processor's.
    static const QRegularExpression vendorLine(QStringLiteral("^vendor_id\\s*:\\s*(\\S+)"),
                                               QRegularExpression::MultilineOption);
    const QString vendor = vendorLine.match(cpuinfo).captured(1);
    if (vendor == QStringLiteral("GenuineIntel"))
        return QStringLiteral("Intel");
    if (vendor == QStringLiteral("AuthenticAMD") || vendor == QStringLiteral("HygonGenuine"))
        return QStringLiteral("AMD");
    return {};
}

QString SystemInfo::classifyCpu(const QString &machine, const QString &cpuinfo)
{
    if (machine.contains(QStringLiteral("arm64")) || machine.contains(QStringLiteral("Apple")))
        return QStringLiteral("Apple Silicon");
    if (machine.contains(QStringLiteral("x86_64"))) {
        const QString vendor = cpuVendor(cpuinfo);
        // An x86_64 machine whose cpuinfo names no known vendor is reported as Intel.
        return vendor.isEmpty() ? QStringLiteral("Intel") : vendor;
    }
    return machine;
}

QString SystemInfo::readCpuinfo()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    // Only the first processor's block is needed.
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.read(8192)) : QString();
}

QString SystemInfo::osName()
{
    const QString name = osReleaseValue(QStringLiteral("NAME"));
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString SystemInfo::threePartVersion(const QString &version)
{
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leading.match(version);
    if (!match.hasMatch())
        return {};
    // Missing minor or patch parts become 0, and captured text is kept as written, so "22.04"
    // gives "22.04.0" with its leading zero.
    const auto part = [&](int n) { return match.captured(n).isEmpty() ? QStringLiteral("0") : match.captured(n); };
    return part(1) + u'.' + part(2) + u'.' + part(3);
}

QString SystemInfo::osVersion()
{
    QString version = threePartVersion(osReleaseValue(QStringLiteral("VERSION_ID")));
    // Falls back to the kernel release when os-release gives no usable VERSION_ID; e.g. a release
    // of "6.8.12-arch1" gives "6.8.12".
    if (version.isEmpty()) {
        utsname name{};
        if (::uname(&name) == 0)
            version = threePartVersion(QString::fromLocal8Bit(name.release));
    }
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

QString SystemInfo::preferredLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    // An empty first entry is treated as if there were no list.
    if (!languages.isEmpty() && !languages.first().isEmpty())
        return languages.first();
    const QString code = QLocale::languageToCode(QLocale::system().language());
    return code.isEmpty() ? QStringLiteral("unknown") : code;
}
