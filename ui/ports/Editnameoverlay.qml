pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// Names a port: Save stores the trimmed text (blank removes the label), the circular arrow removes it,
// Cancel leaves it. Return saves and Escape cancels, as in any desktop dialog.
OverlayCard {
    id: root

    required property LabelEditorBackend backend
    // The port as it was when the card opened; kept while the card fades out.
    property var port
    property string portName

    Component.onCompleted: {
        port = backend.port
        portName = backend.storedLabel
        field.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }

    Keys.onEscapePressed: root.backend.close()
    Accessible.role: Accessible.Dialog
    Accessible.name: "Rename this port as?"

    component EditnameoverlayIconSection: OverlayIconSection {
        symbol: "pencil"
        firstColor: Qt.rgba(0.557, 0.62, 0.671, 1)
        secondColor: Qt.rgba(0.933, 0.949, 0.953, 1)
        diagonal: false
    }

    component EditnameoverlayDetailsSection: PortDetailsRow {
        port: root.port
    }

    EditnameoverlayIconSection {}

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        PlainText {
            text: "Rename this port as?"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.bold: true
            color: "white"
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: field.implicitHeight + 16
            radius: 6
            color: Theme.white(0.5)
            border.width: 1
            border.color: Theme.white(0.3)

            PanelTextField {
                id: field
                objectName: "labelField"
                anchors.fill: parent
                anchors.margins: 8
                placeholderText: "Enter custom label"
                font.pixelSize: Theme.body
                text: root.portName
                onTextEdited: root.portName = text
                onAccepted: root.backend.save(root.portName)
                Accessible.name: "Port label"
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        CustomOverlayButton {
            objectName: "cancelButton"
            text: "Cancel"
            color: Theme.withOpacity(Theme.gray, 0.6)
            onClicked: root.backend.close()
        }
        CustomOverlayButton {
            objectName: "saveButton"
            text: "Save"
            color: "white"
            textColor: "black"
            onClicked: root.backend.save(root.portName)
        }
        CustomOverlayButton {
            id: revert
            objectName: "revertButton"
            Layout.preferredHeight: 32
            color: Theme.withOpacity(Theme.gray, 0.6)
            text: "Remove label"
            Accessible.name: text
            contentItem: Item {
                implicitWidth: 16
                implicitHeight: 16
                Symbol {
                    anchors.centerIn: parent
                    name: "arrow.counterclockwise.circle.fill"
                    size: 16
                    color: "white"
                }
            }
            onClicked: root.backend.revert()

            HoverTip {
                text: "Remove label"
                visible: revert.hovered
            }
        }
    }

    EditnameoverlayDetailsSection {
        Layout.fillWidth: true
    }
}
