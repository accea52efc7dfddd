pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The kill-history page: the stopped ports, newest first, with a search over them.
FullPage {
    id: root

    required property PanelController controller
    readonly property KilledPortHistory history: controller.history
    property string searchText: ""
    readonly property KillHistoryFilterModel filtered: KillHistoryFilterModel {
        history: root.history
        searchText: root.searchText
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        HeaderView {
            objectName: "historyHeader"
            Layout.fillWidth: true
            Layout.margins: 4
            controller: root.controller
        }

        Divider {}

        Item {
            objectName: "historyEmptyState"
            visible: root.history.records.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                spacing: 12

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "tray"
                    size: 32
                    color: Theme.white(0.4)
                }
                PlainText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No killed ports yet"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.white(0.6)
                }
            }
        }

        ColumnLayout {
            objectName: "historyListSection"
            visible: root.history.records.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                implicitHeight: searchRow.implicitHeight + 16
                radius: 8
                color: Theme.white(0.1)

                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6

                    Symbol {
                        name: "magnifyingglass"
                        size: 12
                        color: Theme.gray
                    }
                    PanelTextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Search history..."
                        font.pixelSize: Theme.callout
                        text: root.searchText
                        onTextChanged: root.searchText = text
                    }
                    IconButton {
                        objectName: "clearSearchButton"
                        Accessible.name: "Clear search"
                        visible: root.searchText !== ""
                        symbol: "xmark.circle.fill"
                        symbolColor: Theme.gray
                        size: 12
                        onClicked: root.searchText = ""
                    }
                }
            }

            Divider {}

            ListView {
                id: list
                objectName: "historyList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                topMargin: 12
                bottomMargin: 12
                boundsBehavior: Flickable.StopAtBounds
                model: root.filtered
                Accessible.role: Accessible.List
                Accessible.name: "Killed ports"

                delegate: KillHistoryRowView {
                    x: 12
                    width: ListView.view.width - 24
                }

                T.ScrollBar.vertical: PanelScrollBar {}
            }
        }
    }
}
