/*
 * Shows a message as a modal Qt box whose icon follows the given severity, and asks a yes/no
 * question whose default answer is No.
 */
#include "ui/kivo/message_boxes.h"

#include <QMessageBox>

namespace kivo {

void MessageBoxes::show(Icon icon, std::string_view caption, std::string_view text) {
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    if (icon == Icon::Warning) boxIcon = QMessageBox::Warning;
    if (icon == Icon::Error) boxIcon = QMessageBox::Critical;
    // The views carry their own length and need not end in a zero byte, so the size is passed
    // along.
    QMessageBox box(boxIcon, QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<int>(text.size())), QMessageBox::Ok,
                    parent_);
    box.exec();
}

bool areYouSure(QWidget* parent, const QString& caption) {
    return QMessageBox::question(parent, caption, "Are you sure ?",
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace kivo
