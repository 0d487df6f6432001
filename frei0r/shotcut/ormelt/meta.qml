// Shotcut's entry for the frei0r filter: Shotcut lists a filter only with a description of its own,
// read from share/shotcut/qml/filters/ beside its program (scripts/install-frei0r.sh puts it there).
// The numbers with a keyframe button can be keyframed; the colours, switches and lists cannot,
// since MLT's frei0r filters animate numbers only.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Ormelt Region Key')
    keywords: qsTr('key colour color background region chroma mask transparent alpha island feather edge') + ' ormelt'
    mlt_service: 'frei0r.ormelt'
    objectName: 'ormelt'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['1', '2', '3', '5', '7', '24', '25']
        parameters: [
            Parameter {
                name: qsTr('Red tolerance')
                property: '1'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Green tolerance')
                property: '2'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Blue tolerance')
                property: '3'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Minimum region')
                property: '5'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Minimum island')
                property: '7'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Edge offset')
                property: '24'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Feather')
                property: '25'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
