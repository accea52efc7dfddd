#pragma once

// The app's objects the views are handed, registered under their own names so QML can type its properties.

#include "KilledPortHistory.h"
#include "PortLabelManager.h"
#include "PortListModel.h"
#include "PortScanner.h"
#include "Settings.h"

#include <QtQml/qqml.h>

struct ForeignPortScanner
{
    Q_GADGET
    QML_FOREIGN(PortScanner)
    QML_NAMED_ELEMENT(PortScanner)
    QML_UNCREATABLE("The app creates the one scanner")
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
