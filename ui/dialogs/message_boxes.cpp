/*
 * Shows modal message boxes whose button captions follow the editor's chosen language instead of
 * Qt's own translation. Both box functions create the box, pass it through captionButtons() and
 * then run it, since captions have to be set before the box appears.
 */
#include "ui/dialogs/message_boxes.h"

#include <QAbstractButton>

namespace kivo::dialogs {

QString buttonText(QMessageBox::StandardButton button, BoxLanguage language) {
    const bool spanish = language == BoxLanguage::Spanish;
    switch (button) {
        case QMessageBox::Yes:
            return spanish ? QStringLiteral("Sí") : QStringLiteral("Yes");
        case QMessageBox::No:
            return QStringLiteral("No");
        case QMessageBox::Ok:
            return spanish ? QStringLiteral("Aceptar") : QStringLiteral("OK");
        case QMessageBox::Cancel:
            return spanish ? QStringLiteral("Cancelar") : QStringLiteral("Cancel");
        // An empty text tells captionButtons() to leave the caption Qt gave the button.
        default:
            return {};
    }
}

void captionButtons(QMessageBox& box, BoxLanguage language) {
    for (QAbstractButton* b : box.buttons()) {
        const QString text = buttonText(box.standardButton(b), language);
        if (!text.isEmpty()) b->setText(text);
    }
}

bool askYesNo(QWidget* parent, const QString& caption, const QString& text, BoxLanguage language) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    captionButtons(box, language);
    // Anything but "Yes" counts as no, including closing the box with Escape.
    return box.exec() == QMessageBox::Yes;
}

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                 const QString& text, BoxLanguage language) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    captionButtons(box, language);
    box.exec();
}

}  // namespace kivo::dialogs
