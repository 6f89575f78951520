// "Script Device IDX": the small box in which the multiple-scripts dialog asks for an IDX. One
// three-character field that shows the IDX it is given, and "OK". It sits 290 pixels right of and
// 20 pixels below the top left corner of the list it belongs to.
// Lives on the main thread for one ask().
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <optional>

namespace kivo {

class ScriptDeviceIdxPrompt : public QDialog {
    Q_OBJECT
public:
    ScriptDeviceIdxPrompt(int idx, QWidget* beside, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

    // Shows the box until the text is a whole number from 0 to 255 and returns it; nothing when
    // the box is closed without "OK" (Escape or the window's close button).
    static std::optional<int> ask(int idx, QWidget* beside, QWidget* parent);

private:
    QLineEdit* field_ = nullptr;
};

}  // namespace kivo
