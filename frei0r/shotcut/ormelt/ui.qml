// Shotcut's panel for the frei0r filter. The filter takes its numbers in 0 to 1; the panel shows
// tolerances in levels (0 to 255), the minimum region and island in pixels (0 to 10240), the edge
// offset in pixels (-50 to 50) and the feather in pixels (0 to 100), and hands the filter
// (shown - lowest) / (highest - lowest), which it rounds back to the same whole numbers. Every
// setting after the output starts off, so a new filter keys as it did before they came; the
// further key colours sit under the first, their tolerances shown only while they are on. The
// soft key starts at the box distance, its chroma limits, shadow and spill removal at values that
// key an evenly lit green or blue screen once the key colour is picked and the distance set to
// chroma; the matrix is BT.709, as MLT hands frei0r filters RGB made with it.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: panel

    property string keyColourParam: '0'
    property string replacementColourParam: '4'
    property string outputParam: '6'
    property string connectivityParam: '8'
    property string metricParam: '26'
    property string keyColourDefault: '#737373'
    property string replacementColourDefault: '#ff0000'
    // The numbers that can be keyframed, in frei0r's order: parameter, range shown, default shown.
    property var numberParams: ['1', '2', '3', '5', '7', '24', '25']
    property var numberLows: [0, 0, 0, 0, 0, -50, 0]
    property var numberHighs: [255, 255, 255, 10240, 10240, 50, 100]
    property var numberDefaults: [30, 30, 30, 20, 0, 0, 0]
    property var outputValues: ['paint', 'mask', 'inverted-mask', 'transparent', 'regions']
    property var connectivityValues: ['8', '4']
    property var metricValues: ['chessboard', 'city-block']
    // Key colours 2 to 4: each a colour, then red, green and blue tolerances, then its switch.
    property var boxFirstParams: [9, 14, 19]
    property int toleranceDefault: 30
    // The soft key: the distance, then numbers in whole units (levels, chroma levels, percent).
    property string distanceParam: '27'
    property var distanceValues: ['box', 'chroma']
    property var softParams: ['28', '29', '30', '31', '32', '33', '34', '35', '36', '37', '38']
    property var softHighs: [255, 255, 255, 255, 255, 255, 255, 255, 255, 100, 100]
    property var softDefaults: [0, 24, 48, 24, 48, 24, 48, 24, 48, 50, 0]
    property string matrixParam: '39'

    function sliders() {
        return [redSlider, greenSlider, blueSlider, regionSlider, islandSlider, offsetSlider, featherSlider];
    }

    function keyframeButtons() {
        return [redKeyframes, greenKeyframes, blueKeyframes, regionKeyframes, islandKeyframes, offsetKeyframes, featherKeyframes];
    }

    // Softness, the inner and outer limits of key colours 1 to 4, shadow, spill removal.
    function softSliders() {
        return [softnessSlider, innerSlider, outerSlider, inner2Slider, outer2Slider, inner3Slider, outer3Slider, inner4Slider, outer4Slider, shadowSlider, spillSlider];
    }

    function setSoft(index, value) {
        if (!blockUpdate)
            filter.set(softParams[index], value / softHighs[index]);
    }

    // A filter saved before the soft key came has none of its settings: the plug-in's defaults hold.
    function softShown(index) {
        if (filter.get(softParams[index]) === '')
            return softDefaults[index];
        return Math.round(filter.getDouble(softParams[index]) * softHighs[index]);
    }

    function boxSwitches() {
        return [box2Switch, box3Switch, box4Switch];
    }

    function boxPickers() {
        return [box2Picker, box3Picker, box4Picker];
    }

    // Each box's red, green and blue tolerance sliders.
    function boxSliders() {
        return [[box2Red, box2Green, box2Blue], [box3Red, box3Green, box3Blue], [box4Red, box4Green, box4Blue]];
    }

    function toUnit(index, shown) {
        return (shown - numberLows[index]) / (numberHighs[index] - numberLows[index]);
    }

    function fromUnit(index, value) {
        return Math.round(numberLows[index] + value * (numberHighs[index] - numberLows[index]));
    }

    function unitDefaults() {
        var values = [];
        for (var i = 0; i < numberParams.length; ++i)
            values.push(toUnit(i, numberDefaults[i]));
        return values;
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
        connectivityCombo.currentIndex = Math.max(0, connectivityValues.indexOf(filter.get(connectivityParam)));
        metricCombo.currentIndex = Math.max(0, metricValues.indexOf(filter.get(metricParam)));
        distanceCombo.currentIndex = Math.max(0, distanceValues.indexOf(filter.get(distanceParam)));
        for (var k = 0; k < softParams.length; ++k)
            softSliders()[k].value = softShown(k);
        for (var i = 0; i < numberParams.length; ++i) {
            shown[i].value = fromUnit(i, filter.getDouble(numberParams[i], position));
            buttons[i].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(numberParams[i]) > 0;
        }
        for (var b = 0; b < boxFirstParams.length; ++b) {
            var first = boxFirstParams[b];
            boxPickers()[b].value = shownColour(filter.get(String(first)));
            for (var c = 0; c < 3; ++c)
                boxSliders()[b][c].value = Math.round(filter.getDouble(String(first + 1 + c)) * 255);
            boxSwitches()[b].checked = filter.getDouble(String(first + 4)) >= 0.5;
        }
        blockUpdate = false;
        for (var j = 0; j < shown.length; ++j)
            shown[j].enabled = isSimpleKeyframesActive();
    }

    function updateNumber(index, position) {
        updateFilter(numberParams[index], toUnit(index, sliders()[index].value), keyframeButtons()[index], position);
    }

    function updateSimpleKeyframes() {
        for (var i = 0; i < numberParams.length; ++i)
            updateNumber(i, null);
    }

    function toggleNumberKeyframes(index, checked) {
        sliders()[index].enabled = true;
        toggleKeyframes(checked, numberParams[index], toUnit(index, sliders()[index].value));
    }

    function setBoxTolerance(box, channel, value) {
        if (!blockUpdate)
            filter.set(String(boxFirstParams[box] + 1 + channel), value / 255);
    }

    function setBoxOn(box, on) {
        if (!blockUpdate)
            filter.set(String(boxFirstParams[box] + 4), on ? 1 : 0);
    }

    function setBoxColour(box, colour) {
        if (!blockUpdate)
            filter.set(String(boxFirstParams[box]), colour);
    }

    keyframableParameters: numberParams
    startValues: unitDefaults()
    middleValues: unitDefaults()
    endValues: unitDefaults()
    width: 400
    height: grid.implicitHeight + 16
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(keyColourParam, keyColourDefault);
            for (var i = 0; i < numberParams.length; ++i)
                filter.set(numberParams[i], toUnit(i, numberDefaults[i]));
            filter.set(replacementColourParam, replacementColourDefault);
            filter.set(outputParam, outputValues[0]);
            filter.set(connectivityParam, connectivityValues[0]);
            filter.set(metricParam, metricValues[0]);
            for (var b = 0; b < boxFirstParams.length; ++b) {
                filter.set(String(boxFirstParams[b]), keyColourDefault);
                for (var c = 0; c < 3; ++c)
                    filter.set(String(boxFirstParams[b] + 1 + c), toleranceDefault / 255);
                filter.set(String(boxFirstParams[b] + 4), 0);
            }
            filter.set(distanceParam, distanceValues[0]);
            for (var k = 0; k < softParams.length; ++k)
                filter.set(softParams[k], softDefaults[k] / softHighs[k]);
            filter.set(matrixParam, 'bt709');
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        id: grid

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24', '25', '26', '27', '28', '29', '30', '31', '32', '33', '34', '35', '36', '37', '38', '39']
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
            text: qsTr('Key colour 2')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('A further background colour to key out, with tolerances of its own')
            }
        }

        RowLayout {
            CheckBox {
                id: box2Switch

                text: qsTr('On')
                onCheckedChanged: setBoxOn(0, checked)
            }

            Shotcut.ColorPicker {
                id: box2Picker

                enabled: box2Switch.checked
                onValueChanged: {
                    setBoxColour(0, value);
                    filter.set('disable', 0);
                }
                onPickStarted: filter.set('disable', 1)
                onPickCancelled: filter.set('disable', 0)
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                box2Switch.checked = false;
                box2Picker.value = keyColourDefault;
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Red tolerance')
            visible: box2Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels red may lie from key colour 2's red")
            }
        }

        Shotcut.SliderSpinner {
            id: box2Red

            visible: box2Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(0, 0, value)
        }

        Shotcut.UndoButton {
            visible: box2Switch.checked
            onClicked: box2Red.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box2Switch.checked
        }

        Label {
            text: qsTr('Green tolerance')
            visible: box2Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels green may lie from key colour 2's green")
            }
        }

        Shotcut.SliderSpinner {
            id: box2Green

            visible: box2Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(0, 1, value)
        }

        Shotcut.UndoButton {
            visible: box2Switch.checked
            onClicked: box2Green.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box2Switch.checked
        }

        Label {
            text: qsTr('Blue tolerance')
            visible: box2Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels blue may lie from key colour 2's blue")
            }
        }

        Shotcut.SliderSpinner {
            id: box2Blue

            visible: box2Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(0, 2, value)
        }

        Shotcut.UndoButton {
            visible: box2Switch.checked
            onClicked: box2Blue.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box2Switch.checked
        }

        Label {
            text: qsTr('Key colour 3')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('A further background colour to key out, with tolerances of its own')
            }
        }

        RowLayout {
            CheckBox {
                id: box3Switch

                text: qsTr('On')
                onCheckedChanged: setBoxOn(1, checked)
            }

            Shotcut.ColorPicker {
                id: box3Picker

                enabled: box3Switch.checked
                onValueChanged: {
                    setBoxColour(1, value);
                    filter.set('disable', 0);
                }
                onPickStarted: filter.set('disable', 1)
                onPickCancelled: filter.set('disable', 0)
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                box3Switch.checked = false;
                box3Picker.value = keyColourDefault;
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Red tolerance')
            visible: box3Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels red may lie from key colour 3's red")
            }
        }

        Shotcut.SliderSpinner {
            id: box3Red

            visible: box3Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(1, 0, value)
        }

        Shotcut.UndoButton {
            visible: box3Switch.checked
            onClicked: box3Red.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box3Switch.checked
        }

        Label {
            text: qsTr('Green tolerance')
            visible: box3Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels green may lie from key colour 3's green")
            }
        }

        Shotcut.SliderSpinner {
            id: box3Green

            visible: box3Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(1, 1, value)
        }

        Shotcut.UndoButton {
            visible: box3Switch.checked
            onClicked: box3Green.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box3Switch.checked
        }

        Label {
            text: qsTr('Blue tolerance')
            visible: box3Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels blue may lie from key colour 3's blue")
            }
        }

        Shotcut.SliderSpinner {
            id: box3Blue

            visible: box3Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(1, 2, value)
        }

        Shotcut.UndoButton {
            visible: box3Switch.checked
            onClicked: box3Blue.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box3Switch.checked
        }

        Label {
            text: qsTr('Key colour 4')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('A further background colour to key out, with tolerances of its own')
            }
        }

        RowLayout {
            CheckBox {
                id: box4Switch

                text: qsTr('On')
                onCheckedChanged: setBoxOn(2, checked)
            }

            Shotcut.ColorPicker {
                id: box4Picker

                enabled: box4Switch.checked
                onValueChanged: {
                    setBoxColour(2, value);
                    filter.set('disable', 0);
                }
                onPickStarted: filter.set('disable', 1)
                onPickCancelled: filter.set('disable', 0)
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                box4Switch.checked = false;
                box4Picker.value = keyColourDefault;
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Red tolerance')
            visible: box4Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels red may lie from key colour 4's red")
            }
        }

        Shotcut.SliderSpinner {
            id: box4Red

            visible: box4Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(2, 0, value)
        }

        Shotcut.UndoButton {
            visible: box4Switch.checked
            onClicked: box4Red.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box4Switch.checked
        }

        Label {
            text: qsTr('Green tolerance')
            visible: box4Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels green may lie from key colour 4's green")
            }
        }

        Shotcut.SliderSpinner {
            id: box4Green

            visible: box4Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(2, 1, value)
        }

        Shotcut.UndoButton {
            visible: box4Switch.checked
            onClicked: box4Green.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box4Switch.checked
        }

        Label {
            text: qsTr('Blue tolerance')
            visible: box4Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How many levels blue may lie from key colour 4's blue")
            }
        }

        Shotcut.SliderSpinner {
            id: box4Blue

            visible: box4Switch.checked
            minimumValue: 0
            maximumValue: 255
            onValueChanged: setBoxTolerance(2, 2, value)
        }

        Shotcut.UndoButton {
            visible: box4Switch.checked
            onClicked: box4Blue.value = toleranceDefault
        }

        Item {
            width: 1
            visible: box4Switch.checked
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
                text: qsTr("Smallest region of key colour that is keyed, in pixels; smaller specks stay")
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
                text: qsTr('Transparent gives keyed regions alpha 0 for the tracks below; Regions shows what the minimum region and island keep')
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
            width: 1
        }

        Label {
            text: qsTr('Soft key')
            font.bold: true
            Layout.columnSpan: 4

            Shotcut.HoverTip {
                text: qsTr('How a pixel is measured against the key colours, and the cast of the key colour taken out of what stays')
            }
        }

        Label {
            text: qsTr('Distance')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Box: red, green and blue each against its tolerance. Chroma: the colour with lightness set apart, against the inner and outer limits; keys a green or blue screen with soft edges')
            }
        }

        Shotcut.ComboBox {
            id: distanceCombo

            implicitWidth: 180
            model: [qsTr('Box (tolerances)'), qsTr('Chroma (limits)')]
            onActivated: filter.set(distanceParam, distanceValues[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                distanceCombo.currentIndex = 0;
                filter.set(distanceParam, distanceValues[0]);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Softness')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("With the box distance: levels beyond the tolerances over which the key fades; 0 is hard")
            }
        }

        Shotcut.SliderSpinner {
            id: softnessSlider
            minimumValue: 0
            maximumValue: softHighs[0]
            suffix: ' levels'
            onValueChanged: setSoft(0, value)
        }

        Shotcut.UndoButton {
            onClicked: softnessSlider.value = softDefaults[0]
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Inner limit')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("With the chroma distance: colours within this many chroma levels of the key colour are keyed fully")
            }
        }

        Shotcut.SliderSpinner {
            id: innerSlider
            minimumValue: 0
            maximumValue: softHighs[1]
            suffix: ' levels'
            onValueChanged: setSoft(1, value)
        }

        Shotcut.UndoButton {
            onClicked: innerSlider.value = softDefaults[1]
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Outer limit')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("With the chroma distance: colours this far from the key colour or farther stay; between the limits the key fades")
            }
        }

        Shotcut.SliderSpinner {
            id: outerSlider
            minimumValue: 0
            maximumValue: softHighs[2]
            suffix: ' levels'
            onValueChanged: setSoft(2, value)
        }

        Shotcut.UndoButton {
            onClicked: outerSlider.value = softDefaults[2]
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Inner limit 2')
            visible: box2Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 2's inner limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: inner2Slider
            visible: box2Switch.checked
            minimumValue: 0
            maximumValue: softHighs[3]
            suffix: ' levels'
            onValueChanged: setSoft(3, value)
        }

        Shotcut.UndoButton {
            visible: box2Switch.checked
            onClicked: inner2Slider.value = softDefaults[3]
        }

        Item {
            width: 1
            visible: box2Switch.checked
        }

        Label {
            text: qsTr('Outer limit 2')
            visible: box2Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 2's outer limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: outer2Slider
            visible: box2Switch.checked
            minimumValue: 0
            maximumValue: softHighs[4]
            suffix: ' levels'
            onValueChanged: setSoft(4, value)
        }

        Shotcut.UndoButton {
            visible: box2Switch.checked
            onClicked: outer2Slider.value = softDefaults[4]
        }

        Item {
            width: 1
            visible: box2Switch.checked
        }

        Label {
            text: qsTr('Inner limit 3')
            visible: box3Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 3's inner limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: inner3Slider
            visible: box3Switch.checked
            minimumValue: 0
            maximumValue: softHighs[5]
            suffix: ' levels'
            onValueChanged: setSoft(5, value)
        }

        Shotcut.UndoButton {
            visible: box3Switch.checked
            onClicked: inner3Slider.value = softDefaults[5]
        }

        Item {
            width: 1
            visible: box3Switch.checked
        }

        Label {
            text: qsTr('Outer limit 3')
            visible: box3Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 3's outer limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: outer3Slider
            visible: box3Switch.checked
            minimumValue: 0
            maximumValue: softHighs[6]
            suffix: ' levels'
            onValueChanged: setSoft(6, value)
        }

        Shotcut.UndoButton {
            visible: box3Switch.checked
            onClicked: outer3Slider.value = softDefaults[6]
        }

        Item {
            width: 1
            visible: box3Switch.checked
        }

        Label {
            text: qsTr('Inner limit 4')
            visible: box4Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 4's inner limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: inner4Slider
            visible: box4Switch.checked
            minimumValue: 0
            maximumValue: softHighs[7]
            suffix: ' levels'
            onValueChanged: setSoft(7, value)
        }

        Shotcut.UndoButton {
            visible: box4Switch.checked
            onClicked: inner4Slider.value = softDefaults[7]
        }

        Item {
            width: 1
            visible: box4Switch.checked
        }

        Label {
            text: qsTr('Outer limit 4')
            visible: box4Switch.checked
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Key colour 4's outer limit, in chroma levels")
            }
        }

        Shotcut.SliderSpinner {
            id: outer4Slider
            visible: box4Switch.checked
            minimumValue: 0
            maximumValue: softHighs[8]
            suffix: ' levels'
            onValueChanged: setSoft(8, value)
        }

        Shotcut.UndoButton {
            visible: box4Switch.checked
            onClicked: outer4Slider.value = softDefaults[8]
        }

        Item {
            width: 1
            visible: box4Switch.checked
        }

        Label {
            text: qsTr('Shadow')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("With the chroma distance: how far a darker shade of the key colour, a fold or a shadow on the backdrop, is still keyed")
            }
        }

        Shotcut.SliderSpinner {
            id: shadowSlider
            minimumValue: 0
            maximumValue: softHighs[9]
            suffix: ' %'
            onValueChanged: setSoft(9, value)
        }

        Shotcut.UndoButton {
            onClicked: shadowSlider.value = softDefaults[9]
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Spill removal')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("How much of the key colour's cast is taken out of what stays, such as green light on hair and edges; 0 leaves colours as they are")
            }
        }

        Shotcut.SliderSpinner {
            id: spillSlider
            minimumValue: 0
            maximumValue: softHighs[10]
            suffix: ' %'
            onValueChanged: setSoft(10, value)
        }

        Shotcut.UndoButton {
            onClicked: spillSlider.value = softDefaults[10]
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Islands')
            font.bold: true
            Layout.columnSpan: 4

            Shotcut.HoverTip {
                text: qsTr('Patches of the picture that the key surrounds')
            }
        }

        Label {
            text: qsTr('Minimum island')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Patches smaller than this that the key surrounds are keyed too, in pixels; 0 keeps every patch")
            }
        }

        Shotcut.SliderSpinner {
            id: islandSlider

            minimumValue: 0
            maximumValue: 10240
            suffix: ' px'
            onValueChanged: updateNumber(4, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: islandSlider.value = numberDefaults[4]
        }

        Shotcut.KeyframesButton {
            id: islandKeyframes

            onToggled: toggleNumberKeyframes(4, checked)
        }

        Label {
            text: qsTr('Connectivity')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('8: pixels touching at a corner belong to one island; 4: only pixels sharing a side')
            }
        }

        Shotcut.ComboBox {
            id: connectivityCombo

            implicitWidth: 180
            model: [qsTr('8 (corners join)'), qsTr('4 (sides only)')]
            onActivated: filter.set(connectivityParam, connectivityValues[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                connectivityCombo.currentIndex = 0;
                filter.set(connectivityParam, connectivityValues[0]);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Edge')
            font.bold: true
            Layout.columnSpan: 4

            Shotcut.HoverTip {
                text: qsTr("The keyed area's border, after the islands")
            }
        }

        Label {
            text: qsTr('Edge offset')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Grows the keyed area by this many pixels, or shrinks it below 0")
            }
        }

        Shotcut.SliderSpinner {
            id: offsetSlider

            minimumValue: -50
            maximumValue: 50
            suffix: ' px'
            onValueChanged: updateNumber(5, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: offsetSlider.value = numberDefaults[5]
        }

        Shotcut.KeyframesButton {
            id: offsetKeyframes

            onToggled: toggleNumberKeyframes(5, checked)
        }

        Label {
            text: qsTr('Feather')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Width of a soft, partly keyed edge across the keyed area's border, in pixels; 0 is hard")
            }
        }

        Shotcut.SliderSpinner {
            id: featherSlider

            minimumValue: 0
            maximumValue: 100
            suffix: ' px'
            onValueChanged: updateNumber(6, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: featherSlider.value = numberDefaults[6]
        }

        Shotcut.KeyframesButton {
            id: featherKeyframes

            onToggled: toggleNumberKeyframes(6, checked)
        }

        Label {
            text: qsTr('Metric')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('How offset and feather measure distance: chessboard counts a diagonal step 1, city block counts it 2')
            }
        }

        Shotcut.ComboBox {
            id: metricCombo

            implicitWidth: 180
            model: [qsTr('Chessboard'), qsTr('City block')]
            onActivated: filter.set(metricParam, metricValues[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                metricCombo.currentIndex = 0;
                filter.set(metricParam, metricValues[0]);
            }
        }

        Item {
            width: 1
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
