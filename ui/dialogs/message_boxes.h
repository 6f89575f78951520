// The message boxes of the programs that show their texts in English or Spanish (config_kivo,
// zelpconsole). A box's buttons read "Yes", "No", "OK", "Cancel" or "Sí", "No", "Aceptar",
// "Cancelar" after the program's language, set on each button, so that a Spanish window never
// shows English buttons and an English one never takes the desktop's language from an installed
// Qt translation. Called on the window's thread only; each box lives for the call.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace kivo::dialogs {

enum class BoxLanguage { English, Spanish };

// The caption of a standard button (Yes, No, Ok, Cancel) in that language; empty for others.
QString buttonText(QMessageBox::StandardButton button, BoxLanguage language);
// Captions every standard button of `box` in that language.
void captionButtons(QMessageBox& box, BoxLanguage language);

// A question with "Yes" and "No" ("Sí", "No"); true when the user answers yes.
bool askYesNo(QWidget* parent, const QString& caption, const QString& text, BoxLanguage language);
// A message with one "OK" ("Aceptar") button.
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                 const QString& text, BoxLanguage language);

}  // namespace kivo::dialogs
