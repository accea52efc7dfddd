#pragma once

#include "core/PortInfo.h"
#include "scanner/PortOwners.h"
#include "scanner/ProcessDetails.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>

#include <optional>


// The published port list for the views. A new list is merged in place: rows whose port key stays keep their
// place and only have their data refreshed, so a rescan does not reset the view's scroll position or hover.
class PortListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        CommandRole,
        PidRole,
        PortRole,
        RawLineRole,
        KeyRole,
        ProjectNameRole,
        CommandLineRole,
        DetailsReadRole,
        ExposedAddressRole, // the bound address when other machines can reach the port, else empty
        SocketHoldersRole, // how many listed processes hold the port's listening socket: forked workers share it
        OwnerKindRole, // "process", "container", "service" or "socket"
        OwnerNameRole, // the container's or unit's name; empty for a process and an unnamed container
        OwnerImageRole, // a container's image
        UserRole, // another user's listener: the account it runs as; empty for ours
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_ports.size()); }
    [[nodiscard]] const QList<PortInfo> &ports() const { return m_ports; }
    Q_INVOKABLE [[nodiscard]] PortInfo get(int row) const;
    // The listed port with that pid and port number; for a row without a pid, the first on that port.
    [[nodiscard]] std::optional<PortInfo> find(qint64 pid, qint64 port) const;
    // The listed port of exactly that identity. A row without a pid is found only by its socket too: pid 0 names
    // every listener /proc hides, none of them in particular.
    [[nodiscard]] std::optional<PortInfo> find(const PortIdentity &identity) const;
    // The listed ports of these processes; rows without a pid are never among them.
    [[nodiscard]] QList<PortInfo> portsOf(const QSet<qint64> &pids) const;

    void setPorts(const QList<PortInfo> &ports);
    // The details of the listed processes; a port whose process is not among them shows none. Rows whose details
    // changed are announced: a project name can come in well after its row.
    void setDetails(const ProcessDetailsTable &details);
    [[nodiscard]] ProcessDetails details(const PortInfo &port) const { return m_details.value(processKey(port)); }
    // The containers and units behind the ports; rows whose owner changed are announced.
    void setOwners(const PortOwnerTable &owners);
    [[nodiscard]] PortOwner owner(const PortInfo &port) const { return m_owners.value(port.identity()); }
    // The listed ports whose socket is the port's own, the port among them; just the port when the listing did
    // not give its socket.
    [[nodiscard]] QList<PortInfo> socketHolders(const PortInfo &port) const;

Q_SIGNALS:
    void countChanged();

private:
    [[nodiscard]] int holderCount(const PortInfo &port) const;
    // The row's record becomes `port` when it shows anything else; announced only then, or when the count of
    // its socket's holders moved.
    void refreshRow(qsizetype row, const PortInfo &port, const QHash<quint64, int> &oldCounts);

    QList<PortInfo> m_ports;
    ProcessDetailsTable m_details;
    PortOwnerTable m_owners;
    QHash<quint64, int> m_holderCounts; // processes per socket inode
};
