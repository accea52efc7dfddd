#include "ui/ports/LabelEditorBackend.h"

void LabelEditorBackend::edit(const PortInfo &port)
{
    m_port = port;
    Q_EMIT portChanged();
    openCard();
}
