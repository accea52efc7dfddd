import QtQuick

// The panel's one text item. Plain, never rich: names, command lines, labels and announcements come from
// others, and a string that looks like markup must show as typed and fetch nothing.
Text {
    textFormat: Text.PlainText
}
