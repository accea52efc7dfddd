/*
 * Shared text rules for the panel: grapheme-based counting and cleaning of user names, and
 * case-insensitive substring search, by the user's locale, over killed-port records and live
 * ports.
 */
#include "ui/TextRules.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace {

// Splits the text into grapheme clusters.
QList<QStringView> graphemes(const QString &text)
{
    QList<QStringView> clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each span between consecutive boundaries is one cluster. For example, "e", a combining acute
    // and "x" give boundaries 2 and 3, so the clusters are the two-unit "é" and "x".
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            clusters.append(QStringView(text).mid(start, end - start));
        start = end;
    }
    return clusters;
}

// A cluster counts as a letter or number by its base character, as the user sees it.
bool isNameCharacter(QStringView cluster)
{
    if (cluster == u" ")
        return true;
    // toUcs4 decodes a surrogate pair, so a base outside the BMP is tested as one code point. An
    // emoji is neither letter nor number, so it is dropped.
    const char32_t base = cluster.toUcs4().value(0);
    return QChar::isLetter(base) || QChar::isNumber(base);
}

} // namespace

QString cleanUserName(const QString &text, int maxLength)
{
    QString cleaned;
    int kept = 0;
    for (const QStringView cluster : graphemes(text)) {
        // The limit counts kept clusters only. With maxLength 8, "ab!cdefghij" gives "abcdefgh",
        // because the skipped "!" does not count.
        if (kept >= maxLength)
            break;
        if (!isNameCharacter(cluster))
            continue;
        cleaned += cluster;
        ++kept;
    }
    return cleaned;
}

int perceivedLength(const QString &text)
{
    return static_cast<int>(graphemes(text).size());
}

QList<KilledPortRecord> filterHistory(const QList<KilledPortRecord> &records, const QString &text)
{
    if (text.isEmpty())
        return records;
    // The needle and every field are lower-cased with the same default locale, so case folding
    // follows the user's language.
    const QLocale locale;
    const QString needle = locale.toLower(text);
    const auto matches = [&](const QString &field) { return locale.toLower(field).contains(needle); };
    QList<KilledPortRecord> kept;
    for (const KilledPortRecord &record : records) {
        // Pid and port are matched as decimal text, so "80" also matches port 8080 or pid 1800.
        if (matches(record.command) || matches(QString::number(record.pid)) || matches(QString::number(record.port))
            || matches(record.pathDetails))
            kept.append(record);
    }
    return kept;
}

PortSearch::PortSearch(const QString &text)
    : m_needle(m_locale.toLower(text))
{
}

bool PortSearch::matches(const PortInfo &port, const QString &label, const QString &projectName) const
{
    if (m_needle.isEmpty())
        return true;
    // The needle was lower-cased once in the constructor; only the fields are lowered on each
    // call.
    const auto has = [this](const QString &field) { return m_locale.toLower(field).contains(m_needle); };
    return has(label) || has(port.command) || has(projectName) || has(QString::number(port.port))
           || has(QString::number(port.pid));
}
