#include "app/TrayShell.h"

#include "app/PopoverPlacement.h"
#include "app/StatusNotifierItem.h"
#include "app/TrayHost.h"
#include "core/Log.h"
#include "core/UsageReporter.h"
#include "platform/CrashReporter.h"
#include "ui/PanelController.h"
#include "ui/PanelView.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QQuickWindow>
#include <QQuickItem>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

constexpr qint64 focusCloseGraceMs = 400;
// A tray's menu that was withdrawn says it closed within this, or is taken as closed.
constexpr int menuCloseWaitMs = 500;
constexpr Qt::WindowFlags popoverFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
// Fixed in size, so no maximise button: the panel's layout has one size.
constexpr Qt::WindowFlags windowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                        | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                                        | Qt::WindowCloseButtonHint;
const QString noTrayLine = QStringLiteral("⚠️ No system tray found: the panel opens as a window");
const QString title = QStringLiteral("Kestrum");

// The icon's menu, the same in every tray.
enum MenuEntry { OpenEntry = 1, SeparatorEntry, QuitEntry };

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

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
        if (hasTray())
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
    // A stable title and app id ("kestrum", the desktop file's name) for the compositor's window rules; equal
    // minimum and maximum sizes make tiling compositors float it.
    m_window->setTitle(title);
    m_window->setMinimumSize(PanelView::size());
    m_window->setMaximumSize(PanelView::size());
    // An alpha channel, so rounded corners can be transparent where the desktop composites.
    QSurfaceFormat format = m_window->format();
    format.setAlphaBufferSize(8);
    m_window->setFormat(format);
    m_window->installEventFilter(this);
    m_view = std::make_unique<PanelView>(m_controller, *m_window);
    if (!m_view->root())
        Log::write(QStringLiteral("❌ Panel could not be built: %1").arg(m_view->errorString()));

    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        // Losing the focus closes a panel that drops from the tray, as a click elsewhere would.
        if (hasTray() && !m_window->isActive() && m_window->isVisible()) {
            m_sinceFocusClose.start();
            closePanel();
        }
    });
}

void TrayShell::setUpTrayIcon()
{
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
    const QString openLabel = QStringLiteral("Open Kestrum");
    const QString quitLabel = QStringLiteral("Quit Kestrum");

    if (m_trayHost && m_trayHost->isBusTray()) {
        m_busItem = std::make_unique<StatusNotifierItem>(m_setup.trayBus.value_or(QDBusConnection::sessionBus()),
                                                         QStringLiteral("kestrum"), title, icon);
        // GNOME's tray extension opens this menu on a click once the item has answered a double-click's
        // Activate; every tray opens it on a right click.
        m_busItem->setMenu({{OpenEntry, openLabel, false}, {SeparatorEntry, {}, true}, {QuitEntry, quitLabel, false}});
        connect(m_busItem.get(), &StatusNotifierItem::activated, this, &TrayShell::togglePopover);
        connect(m_busItem.get(), &StatusNotifierItem::secondaryActivated, this, &TrayShell::togglePopover);
        connect(m_busItem.get(), &StatusNotifierItem::menuEntryTriggered, this, &TrayShell::trayMenuChosen);
        // GNOME's tray extension shows the item's menu on a plain click once the item has answered Activate
        // (and on a right click, which it does not let us tell apart): there the click is taken as the icon's,
        // the menu withdrawn at once, and the panel toggled once the menu has gone, so the shell's grab is over.
        connect(m_busItem.get(), &StatusNotifierItem::hostMenuOpened, this, [this](bool onClick) {
            if (!onClick || m_toggleWhenMenuCloses)
                return;
            m_toggleWhenMenuCloses = true;
            m_busItem->withdrawHostMenu();
            QTimer::singleShot(menuCloseWaitMs, this, &TrayShell::toggleAfterHostMenu);
        });
        connect(m_busItem.get(), &StatusNotifierItem::hostMenuClosed, this, &TrayShell::toggleAfterHostMenu);
        connect(m_busItem.get(), &StatusNotifierItem::activationTokenProvided, this,
                [this](const QString &token) { m_activationToken = token; });
        return;
    }

    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(title);
    m_trayMenu = std::make_unique<QMenu>();
    connect(m_trayMenu->addAction(openLabel), &QAction::triggered, this, [this] { trayMenuChosen(OpenEntry); });
    m_trayMenu->addSeparator();
    connect(m_trayMenu->addAction(quitLabel), &QAction::triggered, this, [this] { trayMenuChosen(QuitEntry); });
    m_trayIcon->setContextMenu(m_trayMenu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            togglePopover();
    });
    m_trayIcon->show();
}

void TrayShell::toggleAfterHostMenu()
{
    if (!m_toggleWhenMenuCloses)
        return;
    m_toggleWhenMenuCloses = false;
    togglePopover();
}

void TrayShell::trayMenuChosen(int entry)
{
    if (entry == OpenEntry) {
        m_lastClick.reset();
        openPanel();
    } else if (entry == QuitEntry) {
        // As the settings page's Quit: the quit stamp goes out first.
        m_controller.settingsPage()->quit();
    }
}

QIcon TrayShell::trayIconImage() const
{
    if (m_busItem)
        return m_busItem->icon();
    return m_trayIcon ? m_trayIcon->icon() : QIcon();
}

void TrayShell::showAsWindow(const QString &why)
{
    Log::write(why);
    m_window->setFlags(windowFlags);
    m_window->setTitle(title);
    openPanel();
}

void TrayShell::moveIntoTray()
{
    if (hasTray())
        return;
    Log::write(QStringLiteral("✅ A system tray appeared: the panel moves into it"));
    closePanel();
    m_window->setFlags(popoverFlags);
    setUpTrayIcon();
}

void TrayShell::moveOutOfTray()
{
    // An icon in a tray that is gone could never be clicked again: the panel comes back as a window.
    if (!hasTray())
        return;
    closePanel();
    m_trayIcon.reset();
    m_trayMenu.reset();
    m_busItem.reset();
    showAsWindow(QStringLiteral("⚠️ The system tray went away: the panel opens as a window"));
}

bool TrayShell::isPanelShown() const
{
    return m_window && m_window->isVisible();
}

void TrayShell::togglePopover(std::optional<QPoint> at)
{
    if (!hasTray())
        return;
    if (isPanelShown()) {
        closePanel();
        return;
    }
    if (m_sinceFocusClose.isValid() && m_sinceFocusClose.elapsed() < focusCloseGraceMs) {
        m_sinceFocusClose.invalidate();
        return;
    }
    m_lastClick = at;
    const QRect bounds(QPoint(0, 0), m_trayIcon ? m_trayIcon->geometry().size() : QSize(0, 0));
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
    // Rounded, with transparent corners, where the desktop composites; square and opaque otherwise, rather
    // than with black corners. The stand-in window keeps its frame's square corners.
    const bool rounded = hasTray() && TrayHost::desktopComposites();
    m_window->setColor(rounded ? QColor(Qt::transparent) : QColor(Qt::black));
    if (m_view->root())
        m_view->root()->setProperty("rounded", rounded);
    // The tray's token for this click lets a Wayland compositor give the panel the keyboard.
    if (!m_activationToken.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", m_activationToken.toUtf8());
        m_activationToken.clear();
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // Once the show has been handled, so the panel takes typing at once.
    QTimer::singleShot(0, this, [window = QPointer<QQuickWindow>(m_window.get())] {
        if (window && window->isVisible())
            window->requestActivate();
    });
    m_controller.panelShown();
    Q_EMIT panelShown();
    m_usage.updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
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
    // A Wayland window cannot place itself: the compositor does, by its own rules or the user's.
    if (onWayland()) {
        if (!m_toldCompositorPlaces) {
            Log::write(QStringLiteral("ℹ️ On Wayland the compositor places the panel"));
            m_toldCompositorPlaces = true;
        }
        return;
    }
    const QSize size = PanelView::size();
    if (!hasTray()) {
        if (!m_window->isVisible()) {
            if (const QScreen *screen = QGuiApplication::primaryScreen())
                m_window->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
        }
        return;
    }
    const TrayAnchor anchor{m_trayIcon ? m_trayIcon->geometry() : QRect(), m_lastClick};
    const QScreen *screen = nullptr;
    if (anchor.icon.isValid())
        screen = QGuiApplication::screenAt(anchor.icon.center());
    else if (anchor.click)
        screen = QGuiApplication::screenAt(*anchor.click);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_window->setPosition(popoverPosition(anchor, screen->geometry(), screen->availableGeometry(), size));
}

void TrayShell::reanchorPopover()
{
    Log::write(QStringLiteral("🔄 Re-anchoring popover"));
    if (isPanelShown() && hasTray())
        placePanel();
}

bool TrayShell::eventFilter(QObject *watched, QEvent *event)
{
    // Escape while no control has the keyboard (the loader covers the list, or the list is empty) still
    // closes what is on top, as it does from any control.
    if (watched == m_window.get() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        const QQuickItem *focused = m_window->activeFocusItem();
        if (!focused || focused == m_window->contentItem()) {
            m_controller.closeTopmost();
            return true;
        }
    }
    // Closing the ordinary window of a tray-less desktop ends the app; nothing else could bring it back.
    if (watched == m_window.get() && event->type() == QEvent::Close && !hasTray())
        QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
}
