/*
 * Puts the editor's questions to the user through the Qt boxes and file dialogs, with the language
 * looked up anew for each message box. Also converts between the byte strings of files and records
 * and QString.
 */
#include "ui/config_kivo/editor_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringDecoder>
#include <QUrl>

namespace kivo::config_kivo {

dialogs::BoxLanguage QtEditorPrompts::language() const {
    // An empty function counts as English; calling it would throw.
    return spanish_ && spanish_() ? dialogs::BoxLanguage::Spanish : dialogs::BoxLanguage::English;
}

bool QtEditorPrompts::askYesNo(const QString& caption, const QString& text) {
    return dialogs::askYesNo(parent_, caption, text, language());
}

void QtEditorPrompts::information(const QString& caption, const QString& text) {
    dialogs::showMessage(parent_, QMessageBox::Information, caption, text, language());
}

void QtEditorPrompts::error(const QString& caption, const QString& text) {
    dialogs::showMessage(parent_, QMessageBox::Critical, caption, text, language());
}

QString QtEditorPrompts::openFileName(const QString& filter, const QString& start) {
    return QFileDialog::getOpenFileName(parent_, QString(), start, filter);
}

// The editor asks its own overwrite question (message 55), so the dialog does not.
QString QtEditorPrompts::saveFileName(const QString& filter, const QString& start) {
    return QFileDialog::getSaveFileName(parent_, QString(), start, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool QtEditorPrompts::openPage(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString fromText(std::string_view text) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    QString decoded = utf8.decode(bytes);
    // The decoder knows of bad bytes only after the whole text is read, so the text is then
    // converted again from the start. The bytes 61 F1 6F fail, as F1 needs a continuation byte,
    // and become "año" through Latin-1.
    if (!utf8.hasError()) return decoded;
    return QString::fromLatin1(bytes);
}

std::string toText(const QString& text) {
    return text.toStdString();
}

}  // namespace kivo::config_kivo
