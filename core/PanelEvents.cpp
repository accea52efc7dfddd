/*
 * Relays each posted name to listeners through one shared instance, and also raises a dedicated
 * signal for each of the two known names.
 */
#include "core/PanelEvents.h"

PanelEvents &PanelEvents::shared()
{
    static PanelEvents events;
    return events;
}

void PanelEvents::post(const QString &name)
{
    Q_EMIT posted(name);
    if (name == QLatin1String(popoverDidShowName))
        Q_EMIT popoverDidShow();
    else if (name == QLatin1String(popoverShouldReanchorName))
        Q_EMIT popoverShouldReanchor();
}
