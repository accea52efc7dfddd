#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QUrl;

// What the opener is wired to. Left empty, each is the real one; tests bring their own.
struct PortOpenerSetup
{
    std::optional<QString> lsofPath; // the tool the scanner found; none: no folder can be looked up
    std::function<void(const QUrl &)> openUrl; // the desktop's handler for the folder and the browser
};

// Opens what a listed port leads to: its process's working folder in the file browser, its page in the web
// browser.
class PortOpener : public QObject
{
    Q_OBJECT

public:
    explicit PortOpener(PortOpenerSetup setup = {}, QObject *parent = nullptr);

    void openFolder(qint64 pid);
    [[nodiscard]] QCoro::Task<std::optional<QString>> findWorkingFolder(qint64 pid);
    // The port's page on this machine, through the desktop's URL handler.
    void openInBrowser(qint64 port);
    [[nodiscard]] static QString browserUrl(qint64 port);

Q_SIGNALS:
    // openFolder has opened the folder or given up.
    void openFolderFinished(qint64 pid);

private:
    QCoro::Task<> runOpenFolder(qint64 pid);

    std::optional<QString> m_lsofPath;
    std::function<void(const QUrl &)> m_openUrl;
};
