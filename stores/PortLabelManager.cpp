#include "stores/PortLabelManager.h"

#include "stores/Preferences.h"

PortLabelManager::PortLabelManager(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    loadLabels();
}

PortLabelManager &PortLabelManager::shared()
{
    static PortLabelManager *labels = new PortLabelManager(Preferences::shared());
    return *labels;
}

QString PortLabelManager::labelKey(const QString &command, qint64 port)
{
    return command + u'-' + QString::number(port);
}

QString PortLabelManager::label(const QString &command, qint64 port) const
{
    return m_portLabels.value(labelKey(command, port)).toString();
}

void PortLabelManager::setLabel(const QString &command, qint64 port, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        m_portLabels.remove(labelKey(command, port));
    else
        m_portLabels.insert(labelKey(command, port), trimmed);
    Q_EMIT portLabelsChanged();
    saveLabels();
}

void PortLabelManager::loadLabels()
{
    // All texts or nothing: one value of another type drops the whole map (the stored value stays until
    // the next save).
    const QVariantMap map = m_preferences.value(PreferenceKey::PortLabels).toMap();
    for (const QVariant &value : map) {
        if (value.typeId() != QMetaType::QString)
            return;
    }
    m_portLabels = map;
    Q_EMIT portLabelsChanged();
}

void PortLabelManager::saveLabels()
{
    m_preferences.setValue(PreferenceKey::PortLabels, m_portLabels);
}
