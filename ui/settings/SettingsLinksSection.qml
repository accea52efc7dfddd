pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The version and the three links.
ColumnLayout {
    id: root

    required property SettingsBackend backend

    signal showTrackingInfo()

    spacing: 8

    PlainText {
        text: "Version"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.bold: true
        color: "white"
    }
    PlainText {
        objectName: "versionText"
        text: root.backend.appVersion
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.white(0.7)
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 10

        TextLink {
            objectName: "websiteLink"
            text: "Website"
            artwork: IconLookup.hasTrayArtwork() ? IconLookup.trayArtworkUrl() : ""
            symbol: "globe"
            tip: "Open Website"
            onClicked: root.backend.openLink("website")
        }
        TextLink {
            objectName: "bugReportLink"
            text: "Report Bug"
            symbol: "exclamationmark.bubble"
            tip: "Open bug report page"
            onClicked: root.backend.openLink("bugReport")
        }
        TextLink {
            objectName: "trackingLink"
            text: "Data We Track"
            symbol: "chart.bar.doc.horizontal"
            tip: "View data tracking information"
            onClicked: root.showTrackingInfo()
        }
    }
}
