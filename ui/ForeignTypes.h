#pragma once

// The lower layers' types the views name, registered here, once, under their own names: the layers below
// know nothing of QML.

#include "backend/AppNotification.h"
#include "scanner/PortListModel.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"
#include "stores/PortLabelManager.h"
#include "stores/Settings.h"

#include <QtQml/qqml.h>

struct ForeignPortScanner
{
    Q_GADGET
    QML_FOREIGN(PortScanner)
    QML_NAMED_ELEMENT(PortScanner)
    QML_UNCREATABLE("The app creates the one scanner")
};

struct ForeignPortStopper
{
    Q_GADGET
    QML_FOREIGN(PortStopper)
    QML_NAMED_ELEMENT(PortStopper)
    QML_UNCREATABLE("The app creates the one stopper")
};

struct ForeignPortListModel
{
    Q_GADGET
    QML_FOREIGN(PortListModel)
    QML_NAMED_ELEMENT(PortListModel)
    QML_UNCREATABLE("The scanner owns the port list")
};

struct ForeignPortLabelManager
{
    Q_GADGET
    QML_FOREIGN(PortLabelManager)
    QML_NAMED_ELEMENT(PortLabelManager)
    QML_UNCREATABLE("One shared label store")
};

struct ForeignKilledPortHistory
{
    Q_GADGET
    QML_FOREIGN(KilledPortHistory)
    QML_NAMED_ELEMENT(KilledPortHistory)
    QML_UNCREATABLE("One shared history")
};

struct ForeignSettings
{
    Q_GADGET
    QML_FOREIGN(Settings)
    QML_NAMED_ELEMENT(Settings)
    QML_UNCREATABLE("The panel owns the settings")
};

// The announcement types, for the overlays to tell them apart: AppNotification.Type.bugReport.
namespace ForeignAppNotification {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(AppNotification)
QML_NAMED_ELEMENT(AppNotification)
} // namespace ForeignAppNotification
