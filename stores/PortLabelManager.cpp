/*
 * Keeps labels for ports, keyed by command and port number, in one map preference, with a copy in
 * m_portLabels that QML reads through the portLabels property. Loading and every change filter the
 * stored map through textsOnly. Each change goes through Preferences::update, so the map is
 * rebuilt from what the file holds at that moment.
 */
#include "stores/PortLabelManager.h"

#include "stores/Preferences.h"

namespace {

// All texts or nothing: one value of another type drops the whole map (the stored value stays until the next
// save).
QVariantMap textsOnly(const QVariantMap &map)
{
    for (const QVariant &value : map) {
        if (value.typeId() != QMetaType::QString)
            return {};
    }
    return map;
}

} // namespace

PortLabelManager::PortLabelManager(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    loadLabels();
}

QString PortLabelManager::labelKey(const QString &command, qint64 port)
{
    // For command "node" and port 3000 the key is "node-3000".
    return command + u'-' + QString::number(port);
}

QString PortLabelManager::label(const QString &command, qint64 port) const
{
    return m_portLabels.value(labelKey(command, port)).toString();
}

void PortLabelManager::setLabel(const QString &command, qint64 port, const QString &text)
{
    const QString key = labelKey(command, port);
    const QString trimmed = text.trimmed();
    const QVariant stored = m_preferences.update(PreferenceKey::PortLabels, [&](const QVariant &labels) {
        QVariantMap map = textsOnly(labels.toMap());
        if (trimmed.isEmpty())
            map.remove(key);
        else
            map.insert(key, trimmed);
        return QVariant(map);
    });
    // The cache takes what update reports as stored, so labels written by others since the last
    // load come along.
    m_portLabels = stored.toMap();
    Q_EMIT portLabelsChanged();
}

void PortLabelManager::loadLabels()
{
    m_portLabels = textsOnly(m_preferences.value(PreferenceKey::PortLabels).toMap());
    Q_EMIT portLabelsChanged();
}
