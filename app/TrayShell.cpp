#include "app/TrayShell.h"

#include "app/PopoverPlacement.h"
#include "app/TrayHost.h"
#include "core/Log.h"
#include "core/UsageReporter.h"
#include "platform/CrashReporter.h"
#include "ui/PanelController.h"
#include "ui/PanelView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

constexpr qint64 focusCloseGraceMs = 400;
constexpr Qt::WindowFlags popoverFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
const QString noTrayLine = QStringLiteral("⚠️ No system tray found: the panel opens as a window");

QString pointText(double value)
{
    return QString::number(value, 'f', 1);
}

// The tray's text fallback, drawn as an icon: a dark tile with "KT" reads on light and dark panels alike.
QIcon textIcon(const QString &text)
{
    QIcon icon;
    for (const int side : {22, 44}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 200), side / 22.0));
        painter.setBrush(QColor(30, 30, 32));
        painter.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), side / 5.0, side / 5.0);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(side * 9 / 22);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

TrayShell::TrayShell(PanelController &controller, UsageReporter &usage, TrayShellSetup setup, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_usage(usage)
    , m_setup(std::move(setup))
{
    // Only a panel the tray icon brings back may go; the window that stands in for it stays.
    connect(&m_controller, &PanelController::closeRequested, this, [this] {
        if (m_trayIcon)
            closePanel();
    });
}

TrayShell::~TrayShell()
{
    // The panel's items go before the window that shows them.
    m_view.reset();
}

void TrayShell::launch()
{
    buildPanel();
    if (!m_setup.useTray) {
        showAsWindow(noTrayLine);
    } else if (!m_setup.requireTrayHost) {
        setUpTrayIcon();
    } else {
        m_trayHost = std::make_unique<TrayHost>(m_setup.trayBus.value_or(QDBusConnection::sessionBus()));
        connect(m_trayHost.get(), &TrayHost::appeared, this, &TrayShell::moveIntoTray);
        connect(m_trayHost.get(), &TrayHost::disappeared, this, &TrayShell::moveOutOfTray);
        // Listening first: a tray that comes between the question and the answer is not missed.
        m_trayHost->watch();
        if (m_trayHost->isPresent())
            setUpTrayIcon();
        else
            showAsWindow(noTrayLine);
    }
    connect(&m_controller, &PanelController::reanchorRequested, this, [this] {
        QTimer::singleShot(0, this, &TrayShell::reanchorPopover);
    });
}

void TrayShell::buildPanel()
{
    m_window = std::make_unique<QQuickWindow>();
    m_window->setFlags(popoverFlags);
    m_window->setTitle(QStringLiteral("Kestrum"));
    m_window->setMinimumSize(PanelView::size());
    m_window->setMaximumSize(PanelView::size());
    m_window->installEventFilter(this);
    m_view = std::make_unique<PanelView>(m_controller, *m_window);
    if (!m_view->root())
        Log::write(QStringLiteral("❌ Panel could not be built: %1").arg(m_view->errorString()));

    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        // Losing the focus closes a panel that drops from the tray, as a click elsewhere would.
        if (m_trayIcon && !m_window->isActive() && m_window->isVisible()) {
            m_sinceFocusClose.start();
            closePanel();
        }
    });
}

void TrayShell::setUpTrayIcon()
{
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    QIcon icon;
    if (QFile::exists(m_setup.trayArtwork)) {
        const QSize size = QSvgRenderer(m_setup.trayArtwork).defaultSize();
        Log::write(QStringLiteral("✅ Trayicon found, size: (%1, %2)").arg(pointText(size.width()), pointText(size.height())));
        icon = QIcon(m_setup.trayArtwork);
    } else {
        Log::write(QStringLiteral("❌ Trayicon not found"));
        m_trayTitle = QStringLiteral("KT");
        icon = textIcon(m_trayTitle);
    }
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(QStringLiteral("Kestrum"));
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    m_trayIcon->show();
}

void TrayShell::showAsWindow(const QString &why)
{
    Log::write(why);
    m_window->setFlags(Qt::Window);
    m_window->setTitle(QStringLiteral("Kestrum"));
    openPanel();
}

void TrayShell::moveIntoTray()
{
    if (m_trayIcon)
        return;
    Log::write(QStringLiteral("✅ A system tray appeared: the panel moves into it"));
    closePanel();
    m_window->setFlags(popoverFlags);
    setUpTrayIcon();
}

void TrayShell::moveOutOfTray()
{
    // An icon in a tray that is gone could never be clicked again: the panel comes back as a window.
    if (!m_trayIcon)
        return;
    closePanel();
    m_trayIcon.reset();
    showAsWindow(QStringLiteral("⚠️ The system tray went away: the panel opens as a window"));
}

bool TrayShell::isPanelShown() const
{
    return m_window && m_window->isVisible();
}

void TrayShell::togglePopover()
{
    if (!m_trayIcon)
        return;
    if (isPanelShown()) {
        closePanel();
        return;
    }
    if (m_sinceFocusClose.isValid() && m_sinceFocusClose.elapsed() < focusCloseGraceMs) {
        m_sinceFocusClose.invalidate();
        return;
    }
    const QRect bounds(QPoint(0, 0), m_trayIcon->geometry().size());
    const QString entry = QStringLiteral("Popover shown with bounds: (%1, %2, %3, %4)")
                              .arg(pointText(bounds.x()), pointText(bounds.y()), pointText(bounds.width()),
                                   pointText(bounds.height()));
    if (m_setup.crashReporter)
        m_setup.crashReporter->logInfo(entry);
    openPanel();
}

void TrayShell::openPanel()
{
    // An open panel ("View" on a notification while it is up) is only brought forward: the opening's usage
    // report and announcement check ran when it opened, and must not replace what is on screen now.
    if (isPanelShown()) {
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    placePanel();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // Once the show has been handled, so the panel takes typing at once.
    QTimer::singleShot(0, this, [window = QPointer<QQuickWindow>(m_window.get())] {
        if (window && window->isVisible())
            window->requestActivate();
    });
    m_controller.appear();
    Q_EMIT panelShown();
    m_usage.updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
    m_controller.popoverDidShow();
}

void TrayShell::closePanel()
{
    if (!isPanelShown())
        return;
    m_window->hide();
    Q_EMIT panelHidden();
}

void TrayShell::placePanel()
{
    const QSize size = PanelView::size();
    const QPoint pointer = QCursor::pos();
    if (!m_trayIcon) {
        if (!m_window->isVisible()) {
            const QScreen *screen = QGuiApplication::primaryScreen();
            if (screen)
                m_window->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
        }
        return;
    }
    const QRect icon = m_trayIcon->geometry();
    const QScreen *screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    m_window->setPosition(popoverPosition(icon, area, size, pointer));
}

void TrayShell::reanchorPopover()
{
    Log::write(QStringLiteral("🔄 Re-anchoring popover"));
    if (isPanelShown() && m_trayIcon)
        placePanel();
}

bool TrayShell::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the ordinary window of a tray-less desktop ends the app; nothing else could bring it back.
    if (watched == m_window.get() && event->type() == QEvent::Close && !m_trayIcon)
        QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
}
