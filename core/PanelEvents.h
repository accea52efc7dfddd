#pragma once

#include <QObject>
#include <QString>

// The in-process notification centre between the tray shell and the panel: names posted with no object.
class PanelEvents : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *popoverDidShowName = "PopoverDidShow";
    static constexpr const char *popoverShouldReanchorName = "PopoverShouldReanchor";

    using QObject::QObject;

    [[nodiscard]] static PanelEvents &shared();

    Q_INVOKABLE void post(const QString &name);

Q_SIGNALS:
    void posted(const QString &name);
    void popoverDidShow();
    void popoverShouldReanchor();
};
