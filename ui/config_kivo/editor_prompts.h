// Everything the editor asks the user outside its own windows (yes/no questions, message boxes,
// open and save dialogs, the help viewer) and how it runs its modal windows, behind one
// interface: the program uses the Qt boxes and dialogs, tests answer in their place and drive the
// real modal windows with QTest. Used on the window's thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "ui/dialogs/message_boxes.h"

namespace kivo::config_kivo {

class EditorPrompts {
public:
    virtual ~EditorPrompts() = default;
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    virtual void information(const QString& caption, const QString& text) = 0;
    virtual void error(const QString& caption, const QString& text) = 0;
    // The chosen path, empty when the dialog was cancelled. `filter` as Qt writes it
    // ("KIVO (*.ssi)"); `start` the file or folder to start from.
    virtual QString openFileName(const QString& filter, const QString& start) = 0;
    virtual QString saveFileName(const QString& filter, const QString& start) = 0;
    // Shows an HTML page in the desktop's viewer; false when it could not be started.
    virtual bool openPage(const QString& path) = 0;
    // Runs a modal window and returns its result (QDialog::Accepted or Rejected).
    virtual int run(QDialog& dialog) { return dialog.exec(); }
};

// The Qt message boxes and file dialogs over `parent`. `spanish` says, at each box, whether the
// editor shows Spanish (the boxes' buttons follow it).
class QtEditorPrompts : public EditorPrompts {
public:
    QtEditorPrompts(QWidget* parent, std::function<bool()> spanish)
        : parent_(parent), spanish_(std::move(spanish)) {}
    bool askYesNo(const QString& caption, const QString& text) override;
    void information(const QString& caption, const QString& text) override;
    void error(const QString& caption, const QString& text) override;
    QString openFileName(const QString& filter, const QString& start) override;
    QString saveFileName(const QString& filter, const QString& start) override;
    bool openPage(const QString& path) override;

private:
    dialogs::BoxLanguage language() const;

    QWidget* parent_;
    std::function<bool()> spanish_;
};

// Texts of files and records are single-byte text: UTF-8 where they are valid UTF-8, else
// Latin-1, so a file written on another system still shows every character.
QString fromText(std::string_view text);
// What the editor writes: UTF-8.
std::string toText(const QString& text);

}  // namespace kivo::config_kivo
