pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The data-tracking page: which anonymous usage data Kestrum collects and why, and what it never collects.
// It covers the whole panel; nothing under it takes the pointer.
Item {
    id: root

    required property PanelController controller

    // The page's texts, in reading order; its test reads them here rather than keeping a copy.
    readonly property var sections: [
        {
            title: "Essential Identifiers", symbol: "number", items: [
                { name: "Install ID",
                  description: "A unique identifier for your app installation (not tied to your personal identity)",
                  purpose: "To distinguish between different installations" },
            ]
        },
        {
            title: "Version Tracking", symbol: "info.circle", items: [
                { name: "App Version",
                  description: "The version of Kestrum you're using",
                  purpose: "To provide support and ensure compatibility" },
                { name: "Build Version",
                  description: "The build number of the app",
                  purpose: "To track specific releases and debug issues" },
                { name: "OS Version",
                  description: "Your Linux distribution and its version (e.g., Debian 12.0.0)",
                  purpose: "To ensure compatibility and prioritize features" },
            ]
        },
        {
            title: "Hardware Compatibility", symbol: "cpu", items: [
                { name: "CPU Architecture",
                  description: "Whether your processor is Intel, AMD, ARM or another",
                  purpose: "To optimize performance for your hardware" },
            ]
        },
        {
            title: "Localization", symbol: "globe", items: [
                { name: "Language",
                  description: "Your preferred system language",
                  purpose: "To provide language-specific support" },
            ]
        },
        {
            title: "Geographic Distribution", symbol: "map", items: [
                { name: "Country",
                  description: "Your country (country-level only, no city or region)",
                  purpose: "To understand global usage patterns" },
            ]
        },
        {
            title: "User Engagement", symbol: "clock", items: [
                { name: "Install Timestamp",
                  description: "When you first installed the app",
                  purpose: "To understand user acquisition" },
                { name: "Last Seen",
                  description: "When you last opened the app",
                  purpose: "To understand active usage" },
            ]
        },
        {
            title: "User Behavior", symbol: "chart.line.uptrend.xyaxis", items: [
                { name: "Ports Killed",
                  description: "Total number of ports you've killed (count only)",
                  purpose: "To understand feature usage" },
                { name: "Notifications Enabled",
                  description: "Whether you have notifications turned on",
                  purpose: "To improve notification features" },
                { name: "Launch at Login",
                  description: "Whether the app launches automatically on login",
                  purpose: "To understand user preferences" },
            ]
        },
    ]

    readonly property var notTracked: [
        "Your personal information or identity",
        "Device model or serial numbers",
        "Screen resolution or display details",
        "Memory or storage information",
        "Exact location (city/region)",
        "Time zone information",
        "Any data from your ports or processes",
    ]

    // A plain text page has no control to tab to, so the scroll area takes the keys.
    Component.onCompleted: scroll.forceActiveFocus()

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Backdrop {
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.7)
    }

    Rectangle {
        objectName: "trackingCard"
        anchors.centerIn: parent
        width: 340
        height: 360
        radius: 16
        color: Theme.black(0.9)

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            HeaderView {
                Layout.fillWidth: true
                Layout.margins: 4
                controller: root.controller
            }

            Divider {}

            Flickable {
                id: scroll
                objectName: "trackingScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: content.height + 20
                boundsBehavior: Flickable.StopAtBounds

                // Keeps the handle clear of the card's rounded bottom corner.
                T.ScrollBar.vertical: PanelScrollBar {
                    bottomPadding: 8
                }

                Keys.onPressed: event => {
                    const step = 40
                    const top = scroll.originY
                    const bottom = scroll.originY + Math.max(0, scroll.contentHeight - scroll.height)
                    let y = scroll.contentY
                    switch (event.key) {
                    case Qt.Key_Up: y -= step; break
                    case Qt.Key_Down: y += step; break
                    // A page less a line, so the reader keeps a line of context.
                    case Qt.Key_PageUp: y -= scroll.height - step; break
                    case Qt.Key_PageDown: y += scroll.height - step; break
                    case Qt.Key_Home: y = top; break
                    case Qt.Key_End: y = bottom; break
                    default: return
                    }
                    scroll.cancelFlick()
                    scroll.contentY = Math.max(top, Math.min(bottom, y))
                    event.accepted = true
                }

                // Positioners rather than layouts: the wrapped texts' heights follow their widths in one pass.
                Column {
                    id: content
                    x: 20
                    width: scroll.width - 40
                    spacing: 16

                    PlainText {
                        width: parent.width
                        topPadding: 4
                        text: "We collect minimal data to improve Kestrum and understand how it's used. Your privacy is important to us."
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        color: Theme.white(0.8)
                    }

                    Repeater {
                        model: root.sections

                        delegate: Column {
                            id: section
                            required property var modelData
                            width: content.width
                            spacing: 8

                            Row {
                                spacing: 6

                                Symbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: section.modelData.symbol
                                    size: 12
                                    color: Theme.white(0.8)
                                }
                                PlainText {
                                    text: section.modelData.title
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadline
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                            }

                            Repeater {
                                model: section.modelData.items

                                delegate: Column {
                                    id: entry
                                    required property var modelData
                                    x: 18
                                    width: section.width - 18
                                    topPadding: 2
                                    bottomPadding: 2
                                    spacing: 2

                                    PlainText {
                                        objectName: "trackingItemName"
                                        width: parent.width
                                        text: entry.modelData.name
                                        wrapMode: Text.WordWrap
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.caption
                                        font.weight: Font.DemiBold
                                        color: Theme.white(0.9)
                                    }
                                    PlainText {
                                        objectName: "trackingItemDescription"
                                        width: parent.width
                                        text: entry.modelData.description
                                        wrapMode: Text.WordWrap
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.caption2
                                        color: Theme.white(0.7)
                                    }
                                    PlainText {
                                        objectName: "trackingItemPurpose"
                                        width: parent.width
                                        text: "Purpose: " + entry.modelData.purpose
                                        wrapMode: Text.WordWrap
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 10
                                        font.italic: true
                                        color: Theme.white(0.5)
                                    }
                                }
                            }
                        }
                    }

                    // The block sits a little further from the last section than the sections from each other.
                    Item {
                        width: parent.width
                        height: block.height + 4

                        Rectangle {
                            id: block
                            objectName: "privacyBlock"
                            y: 4
                            width: parent.width
                            height: privacy.height + 24
                            radius: 8
                            color: Theme.withOpacity(Theme.green, 0.1)
                            border.width: 1
                            border.color: Theme.withOpacity(Theme.green, 0.3)

                            Column {
                                id: privacy
                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 6

                                Row {
                                    spacing: 6

                                    Symbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "lock.shield"
                                        size: 12
                                        color: Theme.green
                                    }
                                    PlainText {
                                        text: "Privacy Commitment"
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.subheadline
                                        font.weight: Font.DemiBold
                                        color: "white"
                                    }
                                }

                                PlainText {
                                    topPadding: 2
                                    text: "We do NOT track:"
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.caption
                                    color: Theme.white(0.9)
                                }

                                Column {
                                    x: 6
                                    width: parent.width - 6
                                    topPadding: 2
                                    spacing: 3

                                    Repeater {
                                        model: root.notTracked

                                        delegate: Row {
                                            id: line
                                            required property string modelData
                                            width: parent.width
                                            spacing: 4

                                            Symbol {
                                                id: check
                                                // Level with the first line should the text wrap.
                                                y: Math.round((lineText.contentHeight / Math.max(1, lineText.lineCount) - height) / 2)
                                                name: "checkmark.circle.fill"
                                                size: 8
                                                color: Theme.green
                                            }
                                            PlainText {
                                                id: lineText
                                                objectName: "privacyItemText"
                                                width: line.width - check.width - line.spacing
                                                text: line.modelData
                                                wrapMode: Text.WordWrap
                                                font.family: Theme.fontFamily
                                                font.pixelSize: Theme.caption2
                                                color: Theme.white(0.8)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
