/*
 * Asks for an IDX in a small modal box and repeats the question until the entry is valid or the
 * box is closed. A rejected entry comes back in the next box, so the user can correct it.
 */
#include "ui/kivo/script_device_idx_prompt.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "runtime/multi_scripts.h"

namespace kivo {

ScriptDeviceIdxPrompt::ScriptDeviceIdxPrompt(int idx, QWidget* beside, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Script Device IDX");
    setModal(true);
    field_ = new QLineEdit(QString::number(idx));
    field_->setObjectName("idx");
    field_->setMaxLength(3);
    // Room for four digits plus 12 pixels for the frame, one digit more than can be typed.
    field_->setFixedWidth(field_->fontMetrics().horizontalAdvance("0000") + 12);
    auto* ok = new QPushButton("OK");
    ok->setObjectName("ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(field_);
    layout->addWidget(ok);
    setFixedSize(sizeHint());
    if (beside != nullptr) move(beside->mapToGlobal(QPoint(290, 20)));
}

std::optional<int> ScriptDeviceIdxPrompt::ask(int idx, QWidget* beside, QWidget* parent) {
    QString text = QString::number(idx);
    for (;;) {
        // The 0 is only a placeholder; the text set next is the given IDX or the last rejected
        // entry.
        ScriptDeviceIdxPrompt prompt(0, beside, parent);
        prompt.field()->setText(text);
        prompt.field()->selectAll();
        if (prompt.exec() != QDialog::Accepted) return std::nullopt;
        text = prompt.field()->text();
        bool number = false;
        // Spaces around the number are allowed: " 7" gives 7, while "", "12a", "-1" and "300"
        // bring the box back.
        const int value = text.trimmed().toInt(&number);
        if (number && value >= 0 && value <= kMaxScriptIdx) return value;
    }
}

}  // namespace kivo
