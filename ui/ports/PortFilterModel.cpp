/*
 * Narrows the scanned port list to the rows that match the search text, and adds made roles
 * computed from each row's port, its owner and its project. The filter reads labels from the label
 * manager, and the watched numbers from a set that loadWatchedPorts keeps here. A change to the
 * labels, the watched set or the filter text re-runs the filter or re-announces the roles it
 * touches. data answers every role from WatchedRole up by looking the row's port up in the source
 * PortListModel, and passes lower roles to the base proxy. A source dataChanged that touches a
 * role the made ones read from is passed on, row by row, as a change to the made roles.
 */
#include "ui/ports/PortFilterModel.h"

#include "scanner/PortListModel.h"
#include "stores/PortLabelManager.h"
#include "stores/WatchedPorts.h"

#include <algorithm>

namespace {

using Kind = PortOwner::Kind;

// The container's line, in place of the pid: one Kestrum can stop.
QString ownerLine(const PortOwner &owner)
{
    // An owner whose stopKind is not Container gets no line, so the row keeps showing its pid.
    if (owner.stopKind() != Kind::Container)
        return {};
    // Example: name shop-db with image img gives "shop-db · img"; with no image, just "shop-db".
    return owner.image.isEmpty() ? owner.name : owner.name + QStringLiteral(" · ") + owner.image;
}

QString subtitle(const PortInfo &port, const PortOwner &owner, const QString &projectName)
{
    // Switches on kind, not stopKind, so a container that stops as a process still reads
    // "container".
    switch (owner.kind) {
    case Kind::Service:
    case Kind::Socket:
        return owner.name;
    case Kind::Container:
        // One the engine did not name shows its pid, and says what it is.
        return owner.stopKind() == Kind::Container ? QString() : QStringLiteral("container");
    case Kind::Process:
        break;
    }
    // A port with a user names that user, giving "user " plus the name; otherwise the project
    // name, which may be empty.
    return port.user.isEmpty() ? projectName : QStringLiteral("user ") + port.user;
}

QString stopTip(const PortOwner &owner)
{
    const Kind kind = owner.stopKind();
    // Process gives "Kill process"; any other stop kind gives "Stop " followed by ownerKindName's
    // noun for it.
    return kind == Kind::Process ? QStringLiteral("Kill process") : QStringLiteral("Stop ") + ownerKindName(kind);
}

QString stopOwnerText(const PortOwner &owner)
{
    const Kind kind = owner.stopKind();
    if (kind == Kind::Process)
        return {};
    QString noun = ownerKindName(kind);
    // Only the first character is raised for the menu entry, and indexing [0] needs ownerKindName
    // to give at least one character.
    noun[0] = noun[0].toUpper();
    return QStringLiteral("Stop ") + noun;
}

QString accessibleName(const PortInfo &port)
{
    // A pid of zero or below is read out as "pid hidden". Example: command node on port 3000 with
    // pid 42 gives "node, port 3000, pid 42".
    return port.command + QStringLiteral(", port ") + QString::number(port.port)
           + (port.pid > 0 ? QStringLiteral(", pid ") + QString::number(port.pid) : QStringLiteral(", pid hidden"));
}

QString accessibleDescription(const PortInfo &port, const PortOwner &owner, const QString &projectName, bool watched)
{
    QStringList parts;
    // Kind Container and the two unit kinds exclude each other, so at most one owner part appears,
    // always first.
    if (owner.kind == Kind::Container)
        parts.append(QStringLiteral("container ") + owner.name);
    if (owner.kind == Kind::Service || owner.kind == Kind::Socket)
        parts.append(QStringLiteral("unit ") + owner.name);
    if (!port.user.isEmpty())
        parts.append(QStringLiteral("owned by ") + port.user);
    if (!projectName.isEmpty())
        parts.append(QStringLiteral("project ") + projectName);
    if (!port.exposedAddress.isEmpty())
        parts.append(QStringLiteral("reachable from other machines"));
    if (watched)
        parts.append(QStringLiteral("watched"));
    return parts.join(QStringLiteral(", "));
}

// The list's roles the made ones are read from.
const QList<int> madeFrom{PortListModel::CommandRole,      PortListModel::PidRole,
                          PortListModel::PortRole,         PortListModel::ProjectNameRole,
                          PortListModel::ExposedAddressRole, PortListModel::OwnerKindRole,
                          PortListModel::OwnerNameRole,    PortListModel::OwnerImageRole,
                          PortListModel::UserRole};

// All made roles are announced together, since each may read any role in madeFrom; a new made role
// must be listed here to be refreshed.
const QList<int> madeRoles{PortFilterModel::WatchedRole,          PortFilterModel::OwnerLineRole,
                           PortFilterModel::SubtitleRole,         PortFilterModel::SubtitleNameRole,
                           PortFilterModel::StopTipRole,          PortFilterModel::StopOwnerTextRole,
                           PortFilterModel::AccessibleNameRole,   PortFilterModel::AccessibleDescriptionRole};

} // namespace

PortFilterModel::PortFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // count is rowCount, so each signal that can change the row count also announces countChanged;
    // rowsInserted and rowsRemoved share one signature, so one loop binds both.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &PortFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &PortFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &PortFilterModel::countChanged);
}

void PortFilterModel::setLabels(PortLabelManager *labels)
{
    if (m_labels == labels)
        return;
    // Drops the old manager's connection first, so a replaced manager no longer re-filters this
    // model.
    disconnect(m_labelsConnection);
    m_labels = labels;
    // A relabelled port may come into the search or leave it.
    if (labels)
        m_labelsConnection = connect(labels, &PortLabelManager::portLabelsChanged, this, [this] {
            // With no search text every row passes anyway, so a relabel needs no re-filter.
            if (!m_filterText.isEmpty())
                invalidateRowsFilter();
        });
    // Runs on every change of manager, since the new manager's labels may match the search
    // differently.
    invalidateRowsFilter();
    Q_EMIT labelsChanged();
}

void PortFilterModel::setWatchedPorts(WatchedPorts *watchedPorts)
{
    if (m_watchedPorts == watchedPorts)
        return;
    disconnect(m_watchedConnection);
    m_watchedPorts = watchedPorts;
    if (watchedPorts)
        m_watchedConnection = connect(watchedPorts, &WatchedPorts::changed, this, &PortFilterModel::loadWatchedPorts);
    loadWatchedPorts();
}

void PortFilterModel::loadWatchedPorts()
{
    // Built afresh each time; with no store the set stays empty and no row shows as watched.
    QSet<qint64> watched;
    if (m_watchedPorts) {
        const QList<qint64> ports = m_watchedPorts->ports();
        watched = QSet<qint64>(ports.cbegin(), ports.cend());
    }
    // An unchanged set announces nothing, so a store change that leaves the numbers as they were
    // redraws no row.
    if (watched == m_watched)
        return;
    m_watched = watched;
    // Watching changes only these two roles, so all rows are announced at once for just them; an
    // empty list skips the call, because index(-1, 0) would be invalid.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {WatchedRole, AccessibleDescriptionRole});
}

void PortFilterModel::setFilterText(const QString &text)
{
    if (m_filterText == text)
        return;
    m_filterText = text;
    // The parsed search is rebuilt with the text, so filterAcceptsRow matches against the current
    // text.
    m_search = PortSearch(text);
    invalidateRowsFilter();
    Q_EMIT filterTextChanged();
}

void PortFilterModel::setSourceModel(QAbstractItemModel *source)
{
    // Disconnects before the swap, so the old source's changes stop reaching sourceRowsChanged.
    disconnect(m_sourceConnection);
    QSortFilterProxyModel::setSourceModel(source);
    if (source)
        m_sourceConnection = connect(source, &QAbstractItemModel::dataChanged, this, &PortFilterModel::sourceRowsChanged);
}

void PortFilterModel::sourceRowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                        const QList<int> &roles)
{
    // No roles named: the change passed on already covers every role.
    const bool affects = std::any_of(roles.cbegin(), roles.cend(), [](int role) { return madeFrom.contains(role); });
    // Only a change to a role in madeFrom matters. A PidRole change re-announces every made role,
    // while any other role is left to the base proxy's own forwarding, which does not name made
    // roles.
    if (!affects)
        return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // Filtered-out rows map to an invalid index and are skipped; each shown row is announced
        // on its own because filtering can split a source range into gaps.
        const QModelIndex shown = mapFromSource(sourceModel()->index(row, 0));
        if (shown.isValid())
            Q_EMIT dataChanged(shown, shown, madeRoles);
    }
}

PortListModel *PortFilterModel::ports() const
{
    return qobject_cast<PortListModel *>(sourceModel());
}

QVariant PortFilterModel::data(const QModelIndex &index, int role) const
{
    PortListModel *source = ports();
    // Roles below WatchedRole, a source that is not a PortListModel, or an invalid index fall back
    // to the base proxy.
    if (role < WatchedRole || !source || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return QSortFilterProxyModel::data(index, role);
    // Maps to the source row and reads the port, its owner and the watched flag on every call; no
    // made value is cached.
    const PortInfo &port = source->ports().at(mapToSource(index).row());
    const PortOwner owner = source->owner(port);
    // Watched goes by port number alone, so every process on a watched number shows it.
    const bool watched = m_watched.contains(port.port);
    switch (role) {
    case WatchedRole:
        return watched;
    case OwnerLineRole:
        return ownerLine(owner);
    case SubtitleRole:
        return subtitle(port, owner, source->details(port).projectName);
    case SubtitleNameRole: {
        const QString projectName = source->details(port).projectName;
        const QString text = subtitle(port, owner, projectName);
        // When the subtitle is the project name, the screen reader hears "Project " before it; a
        // unit, "container" or user text is read as is.
        return text == projectName ? QStringLiteral("Project ") + projectName : text;
    }
    case StopTipRole:
        return stopTip(owner);
    case StopOwnerTextRole:
        return stopOwnerText(owner);
    case AccessibleNameRole:
        return accessibleName(port);
    case AccessibleDescriptionRole:
        return accessibleDescription(port, owner, source->details(port).projectName, watched);
    default:
        return {};
    }
}

QHash<int, QByteArray> PortFilterModel::roleNames() const
{
    QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
    // Adds the made roles' names to the base names, which come from the source, so QML reads both
    // kinds by name.
    names.insert(QHash<int, QByteArray>{
        {WatchedRole, "watched"},
        {OwnerLineRole, "ownerLine"},
        {SubtitleRole, "subtitle"},
        {SubtitleNameRole, "subtitleName"},
        {StopTipRole, "stopTip"},
        {StopOwnerTextRole, "stopOwnerText"},
        {AccessibleNameRole, "accessibleName"},
        {AccessibleDescriptionRole, "accessibleDescription"},
    });
    return names;
}

PortInfo PortFilterModel::get(int row) const
{
    PortListModel *source = ports();
    // A row out of range, or a source of another type, gives a default PortInfo.
    if (!source || row < 0 || row >= rowCount())
        return {};
    // Maps the narrowed row to its source row before asking the list.
    return source->get(mapToSource(index(row, 0)).row());
}

bool PortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // Empty text accepts every row without reading the source or the labels.
    if (m_filterText.isEmpty())
        return true;
    PortListModel *source = ports();
    if (!source)
        return false;
    const PortInfo &port = source->ports().at(sourceRow);
    // The label is looked up on each check; with no manager, the search sees an empty label.
    const QString label = m_labels ? m_labels->label(port.command, port.port) : QString();
    return m_search.matches(port, label, source->details(port).projectName);
}
