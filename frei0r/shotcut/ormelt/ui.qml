// Shotcut's panel for the frei0r filter. The filter takes its numbers in 0 to 1; the panel shows
// the tolerances in levels (0 to 255) and the minimum region in pixels (0 to 10240), and hands the
// filter level / 255 and pixels / 10240, which it rounds back to the same whole numbers.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: panel

    property string keyColourParam: '0'
    property string replacementColourParam: '4'
    property string outputParam: '6'
    property string keyColourDefault: '#737373'
    property string replacementColourDefault: '#ff0000'
    // The numbers, in frei0r's order: parameter, top of the range shown, default as shown.
    property var numberParams: ['1', '2', '3', '5']
    property var numberTops: [255, 255, 255, 10240]
    property var numberDefaults: [30, 30, 30, 20]
    property var outputValues: ['paint', 'mask', 'inverted-mask', 'transparent', 'regions']

    function sliders() {
        return [redSlider, greenSlider, blueSlider, regionSlider];
    }

    function keyframeButtons() {
        return [redKeyframes, greenKeyframes, blueKeyframes, regionKeyframes];
    }

    // Colours written by MLT's other clients come as 0xrrggbbaa, which QML does not read.
    function shownColour(text) {
        if (text.length === 10 && text.indexOf('0x') === 0)
            return '#' + text.substr(8, 2) + text.substr(2, 6);
        return text;
    }

    function setControls() {
        var position = getPosition();
        var shown = sliders();
        var buttons = keyframeButtons();
        blockUpdate = true;
        keyColourPicker.value = shownColour(filter.get(keyColourParam));
        replacementColourPicker.value = shownColour(filter.get(replacementColourParam));
        outputCombo.currentIndex = Math.max(0, outputValues.indexOf(filter.get(outputParam)));
        for (var i = 0; i < numberParams.length; ++i) {
            shown[i].value = Math.round(filter.getDouble(numberParams[i], position) * numberTops[i]);
            buttons[i].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(numberParams[i]) > 0;
        }
        blockUpdate = false;
        for (var j = 0; j < shown.length; ++j)
            shown[j].enabled = isSimpleKeyframesActive();
    }

    function updateNumber(index, position) {
        updateFilter(numberParams[index], sliders()[index].value / numberTops[index], keyframeButtons()[index], position);
    }

    function updateSimpleKeyframes() {
        for (var i = 0; i < numberParams.length; ++i)
            updateNumber(i, null);
    }

    function toggleNumberKeyframes(index, checked) {
        sliders()[index].enabled = true;
        toggleKeyframes(checked, numberParams[index], sliders()[index].value / numberTops[index]);
    }

    keyframableParameters: numberParams
    startValues: [30 / 255, 30 / 255, 30 / 255, 20 / 10240]
    middleValues: [30 / 255, 30 / 255, 30 / 255, 20 / 10240]
    endValues: [30 / 255, 30 / 255, 30 / 255, 20 / 10240]
    width: 400
    height: 260
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(keyColourParam, keyColourDefault);
            for (var i = 0; i < numberParams.length; ++i)
                filter.set(numberParams[i], numberDefaults[i] / numberTops[i]);
            filter.set(replacementColourParam, replacementColourDefault);
            filter.set(outputParam, outputValues[0]);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: ['0', '1', '2', '3', '4', '5', '6']
            Layout.columnSpan: 3
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Key colour')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('The background colour to key out')
            }
        }

        Shotcut.ColorPicker {
            id: keyColourPicker

            onValueChanged: {
                if (!blockUpdate)
                    filter.set(keyColourParam, value);
                filter.set('disable', 0);
            }
            onPickStarted: filter.set('disable', 1)
            onPickCancelled: filter.set('disable', 0)
        }

        Shotcut.UndoButton {
            onClicked: keyColourPicker.value = keyColourDefault
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Red tolerance')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels red may lie from the key colour's red")
            }
        }

        Shotcut.SliderSpinner {
            id: redSlider

            minimumValue: 0
            maximumValue: 255
            onValueChanged: updateNumber(0, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: redSlider.value = numberDefaults[0]
        }

        Shotcut.KeyframesButton {
            id: redKeyframes

            onToggled: toggleNumberKeyframes(0, checked)
        }

        Label {
            text: qsTr('Green tolerance')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels green may lie from the key colour's green")
            }
        }

        Shotcut.SliderSpinner {
            id: greenSlider

            minimumValue: 0
            maximumValue: 255
            onValueChanged: updateNumber(1, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: greenSlider.value = numberDefaults[1]
        }

        Shotcut.KeyframesButton {
            id: greenKeyframes

            onToggled: toggleNumberKeyframes(1, checked)
        }

        Label {
            text: qsTr('Blue tolerance')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels blue may lie from the key colour's blue")
            }
        }

        Shotcut.SliderSpinner {
            id: blueSlider

            minimumValue: 0
            maximumValue: 255
            onValueChanged: updateNumber(2, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: blueSlider.value = numberDefaults[2]
        }

        Shotcut.KeyframesButton {
            id: blueKeyframes

            onToggled: toggleNumberKeyframes(2, checked)
        }

        Label {
            text: qsTr('Replacement colour')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Colour of the keyed regions when painting; the colour under alpha 0 when transparent')
            }
        }

        Shotcut.ColorPicker {
            id: replacementColourPicker

            onValueChanged: {
                if (!blockUpdate)
                    filter.set(replacementColourParam, value);
            }
        }

        Shotcut.UndoButton {
            onClicked: replacementColourPicker.value = replacementColourDefault
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Minimum region')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Smallest region of key colour that is keyed, in pixels; smaller specks stay')
            }
        }

        Shotcut.SliderSpinner {
            id: regionSlider

            minimumValue: 0
            maximumValue: 10240
            suffix: ' px'
            onValueChanged: updateNumber(3, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: regionSlider.value = numberDefaults[3]
        }

        Shotcut.KeyframesButton {
            id: regionKeyframes

            onToggled: toggleNumberKeyframes(3, checked)
        }

        Label {
            text: qsTr('Output')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Transparent gives keyed regions alpha 0 for the tracks below; Regions shows what the minimum region keeps')
            }
        }

        Shotcut.ComboBox {
            id: outputCombo

            implicitWidth: 180
            model: [qsTr('Paint'), qsTr('Mask'), qsTr('Inverted mask'), qsTr('Transparent'), qsTr('Regions')]
            onActivated: filter.set(outputParam, outputValues[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                outputCombo.currentIndex = 0;
                filter.set(outputParam, outputValues[0]);
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
