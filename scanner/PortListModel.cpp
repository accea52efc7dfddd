/*
 * Publishes the scanned ports to views and merges each new list in place. setPorts first recounts
 * distinct holding pids per socket inode. If the new list matches the old one, it refreshes the
 * rows. Otherwise it removes vanished rows, checks that the survivors keep the new list's order
 * and inserts new rows among them, resetting only when that order broke. Details and owners sit in
 * separate tables keyed by process and by port identity. data reads them per row, and setDetails
 * and setOwners announce only rows whose entry changed.
 */
#include "scanner/PortListModel.h"

#include <QSet>

#include <algorithm>

#include <utility>

int PortListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root has rows.
    return parent.isValid() ? 0 : count();
}

QVariant PortListModel::data(const QModelIndex &index, int role) const
{
    // Rejects out-of-range rows before m_ports.at is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PortInfo &port = m_ports.at(index.row());
    switch (role) {
    case IdRole:
        return port.idText();
    case CommandRole:
    case Qt::DisplayRole:
        return port.command;
    case PidRole:
        return port.pid;
    case PortRole:
        return port.port;
    case RawLineRole:
        return port.rawLine;
    case KeyRole:
        return port.key();
    case ProjectNameRole:
        // A process without an entry reads as default details; DetailsReadRole tells that apart
        // from details that were read but are empty.
        return m_details.value(processKey(port)).projectName;
    case CommandLineRole:
        return m_details.value(processKey(port)).commandLine;
    case DetailsReadRole:
        return m_details.contains(processKey(port));
    case ExposedAddressRole:
        return port.exposedAddress;
    case SocketHoldersRole:
        return holderCount(port);
    case OwnerKindRole:
        return ownerKindName(m_owners.value(port.identity()).kind);
    case OwnerNameRole:
        return m_owners.value(port.identity()).name;
    case OwnerImageRole:
        return m_owners.value(port.identity()).image;
    case UserRole:
        return port.user;
    default:
        return {};
    }
}

QHash<int, QByteArray> PortListModel::roleNames() const
{
    return {
        {IdRole, "id"},           {CommandRole, "command"}, {PidRole, "pid"},
        {PortRole, "port"},       {RawLineRole, "rawLine"}, {KeyRole, "key"},
        {ProjectNameRole, "projectName"}, {CommandLineRole, "commandLine"}, {DetailsReadRole, "detailsRead"},
        {ExposedAddressRole, "exposedAddress"}, {SocketHoldersRole, "socketHolders"},
        {OwnerKindRole, "ownerKind"}, {OwnerNameRole, "ownerName"}, {OwnerImageRole, "ownerImage"},
        {UserRole, "user"},
    };
}

void PortListModel::setDetails(const ProcessDetailsTable &details)
{
    const ProcessDetailsTable before = std::exchange(m_details, details);
    for (qsizetype row = 0; row < m_ports.size(); ++row) {
        const ProcessKey process = processKey(m_ports.at(row));
        const auto was = before.constFind(process);
        const auto now = m_details.constFind(process);
        // A row is announced when its process gained or lost an entry, or kept one whose value
        // changed.
        const bool same = (was == before.cend()) == (now == m_details.cend())
                          && (was == before.cend() || was.value() == now.value());
        if (!same) {
            const QModelIndex changed = index(static_cast<int>(row));
            Q_EMIT dataChanged(changed, changed, {ProjectNameRole, CommandLineRole, DetailsReadRole});
        }
    }
}

void PortListModel::setOwners(const PortOwnerTable &owners)
{
    const PortOwnerTable before = std::exchange(m_owners, owners);
    for (qsizetype row = 0; row < m_ports.size(); ++row) {
        const PortIdentity identity = m_ports.at(row).identity();
        // value() gives a default owner for a missing entry, so losing an owner equal to the
        // default announces nothing.
        if (before.value(identity) != m_owners.value(identity)) {
            const QModelIndex changed = index(static_cast<int>(row));
            Q_EMIT dataChanged(changed, changed, {OwnerKindRole, OwnerNameRole, OwnerImageRole});
        }
    }
}

PortInfo PortListModel::get(int row) const
{
    // An out-of-range row gives a default record.
    return row >= 0 && row < count() ? m_ports.at(row) : PortInfo{};
}

QList<PortInfo> PortListModel::socketHolders(const PortInfo &port) const
{
    if (port.socketInode == 0)
        return {port};
    QList<PortInfo> holders;
    for (const PortInfo &listed : m_ports) {
        // One entry per pid: a process whose socket appears on several lines is listed once.
        const bool counted = std::any_of(holders.cbegin(), holders.cend(),
                                         [&](const PortInfo &holder) { return holder.pid == listed.pid; });
        if (listed.socketInode == port.socketInode && !counted)
            holders.append(listed);
    }
    // Empty when no listed row shares the inode; the port then stands alone.
    return holders.isEmpty() ? QList<PortInfo>{port} : holders;
}

namespace {

// Everything a row shows of its record; its id stays with the row while the rest does not change.
bool showsTheSame(const PortInfo &a, const PortInfo &b)
{
    return a.command == b.command && a.rawLine == b.rawLine && a.startTime == b.startTime
           && a.exposedAddress == b.exposedAddress && a.socketInode == b.socketInode && a.user == b.user
           && a.fromSocketTable == b.fromSocketTable && a.boundHost == b.boundHost;
}

} // namespace

int PortListModel::holderCount(const PortInfo &port) const
{
    // An inode missing from the counts, or no inode at all, counts as one holder.
    return port.socketInode != 0 ? m_holderCounts.value(port.socketInode, 1) : 1;
}

void PortListModel::refreshRow(qsizetype row, const PortInfo &port, const QHash<quint64, int> &oldCounts)
{
    const PortInfo &kept = m_ports.at(row);
    // The old count is looked up the way holderCount does, but against the counts from before this
    // rescan.
    const bool countMoved = (kept.socketInode != 0 ? oldCounts.value(kept.socketInode, 1) : 1) != holderCount(port);
    const QModelIndex changed = index(static_cast<int>(row));
    if (!showsTheSame(kept, port)) {
        m_ports[row] = port;
        // No role list: every role of the row may have changed.
        Q_EMIT dataChanged(changed, changed);
    } else if (countMoved) {
        Q_EMIT dataChanged(changed, changed, {SocketHoldersRole});
    }
}

void PortListModel::setPorts(const QList<PortInfo> &ports)
{
    const int oldCount = count();

    // Every row's count is read from the new list; a row is announced only when what it shows changed.
    QHash<quint64, QSet<qint64>> holders;
    // Distinct pids per inode: workers 10, 11 and 12 on inode 500, with pid 10 listed twice, give
    // a count of 3.
    for (const PortInfo &port : ports) {
        if (port.socketInode != 0)
            holders[port.socketInode].insert(port.pid);
    }
    // The old counts are kept aside for refreshRow to compare against.
    const QHash<quint64, int> oldCounts = std::exchange(m_holderCounts, {});
    for (auto it = holders.cbegin(); it != holders.cend(); ++it)
        m_holderCounts.insert(it.key(), static_cast<int>(it.value().size()));

    // The usual rescan: the same ports in the same order.
    if (ports.size() == m_ports.size() && std::equal(ports.cbegin(), ports.cend(), m_ports.cbegin())) {
        for (qsizetype row = 0; row < ports.size(); ++row)
            refreshRow(row, ports.at(row), oldCounts);
        return;
    }

    QSet<PortIdentity> newKeys;
    newKeys.reserve(ports.size());
    for (const PortInfo &port : ports)
        newKeys.insert(port.identity());

    // Rows are removed from the back so that the rows still to be checked keep their indexes.
    for (qsizetype row = m_ports.size() - 1; row >= 0; --row) {
        if (!newKeys.contains(m_ports.at(row).identity())) {
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
            m_ports.removeAt(row);
            endRemoveRows();
        }
    }

    // The rows left must appear in the new list in the same order; otherwise start over.
    qsizetype next = 0;
    bool inOrder = true;
    // Old [A, C] against new [A, B, C] is in order; old [C, A] against new [A, C] is not, since A
    // lies before C.
    for (const PortInfo &kept : std::as_const(m_ports)) {
        while (next < ports.size() && !(ports.at(next) == kept))
            ++next;
        if (next == ports.size()) {
            inOrder = false;
            break;
        }
        ++next;
    }
    if (!inOrder) {
        // A reset loses the view's scroll position and hover, so it is used only for reordered
        // lists.
        beginResetModel();
        m_ports = ports;
        endResetModel();
    } else {
        for (qsizetype row = 0; row < ports.size(); ++row) {
            const int r = static_cast<int>(row);
            // The survivors are in order, so walking the new list either meets the kept row at
            // this index or inserts before it: old [A, C] with new [A, B, C] refreshes A, inserts
            // B at 1 and refreshes C.
            if (row < m_ports.size() && m_ports.at(row) == ports.at(row)) {
                refreshRow(row, ports.at(row), oldCounts);
            } else {
                beginInsertRows({}, r, r);
                m_ports.insert(row, ports.at(row));
                endInsertRows();
            }
        }
    }

    // Emitted only when the number of rows differs; a reset to a list of the same size does not
    // emit it.
    if (count() != oldCount)
        Q_EMIT countChanged();
}

std::optional<PortInfo> PortListModel::find(qint64 pid, qint64 port) const
{
    const auto found = std::find_if(m_ports.cbegin(), m_ports.cend(),
                                    [&](const PortInfo &listed) { return listed.pid == pid && listed.port == port; });
    return found != m_ports.cend() ? std::optional(*found) : std::nullopt;
}

std::optional<PortInfo> PortListModel::find(const PortIdentity &identity) const
{
    // Neither a pid nor a socket names nothing, so no hidden row is matched by chance.
    if (identity.pid <= 0 && identity.socket == 0)
        return std::nullopt;
    const auto found = std::find_if(m_ports.cbegin(), m_ports.cend(),
                                    [&](const PortInfo &listed) { return listed.identity() == identity; });
    return found != m_ports.cend() ? std::optional(*found) : std::nullopt;
}

QList<PortInfo> PortListModel::portsOf(const QSet<qint64> &pids) const
{
    QList<PortInfo> found;
    for (const PortInfo &listed : m_ports) {
        // pid > 0 keeps rows without a pid out even when pids holds 0.
        if (listed.pid > 0 && pids.contains(listed.pid))
            found.append(listed);
    }
    return found;
}
