/*
 * Builds the editor's small dialogs, plus the button row, the red reason line and the reason
 * wording that other dialogs can use. Constructors create the widgets as children of the dialog
 * and name them with object names; data enters through constructor arguments and leaves through
 * getters or, for the group list, a handler called on closing. The files window holds references
 * to the language texts and the prompts, so both must outlive it. The progress window animates
 * from a timer, so its busy bar moves while events are being processed.
 */
#include "ui/config_kivo/small_windows.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "authoring/compiler.h"
#include "authoring/editor_captions.h"
#include "ui/config_kivo/pictures.h"

namespace kivo::config_kivo {

using authoring::Caption;

namespace {

// Message numbers for the box shown before an existing output file is taken: the first is its
// question, the second its caption.
constexpr int kOverwriteQuestion = 55;
constexpr int kMessageCaption = 53;

// For windows that have nothing to check: the click accepts the dialog directly. The caller must
// still put the button into a layout.
QPushButton* okButton(QDialog* dialog) {
    auto* ok = new QPushButton("OK", dialog);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return ok;
}

}  // namespace

// The returned button is the default one, so Enter in a text field also reaches whatever the
// caller connects to it. Both buttons get fixed object names, whatever captions the language texts
// supply.
QPushButton* addOkCancel(QDialog* dialog, QBoxLayout* layout, const QString& ok,
                         const QString& cancel) {
    auto* okButton = new QPushButton(ok, dialog);
    okButton->setObjectName("ok");
    okButton->setDefault(true);
    auto* cancelButton = new QPushButton(cancel, dialog);
    cancelButton->setObjectName("cancel");
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    return okButton;
}

QLabel* addReasonLine(QDialog* dialog, QBoxLayout* layout) {
    auto* reason = new QLabel(dialog);
    reason->setObjectName("reason");
    reason->setWordWrap(true);
    reason->setStyleSheet("color: #d02020;");
    layout->addWidget(reason);
    return reason;
}

// The first label whose buddy is the field wins, so "Name :" with the reason "too long" gives
// "Name : too long". Without such a label the search climbs the parents and takes the title of the
// nearest group box, so a box titled "Data" gives "Data: too long". The climb stops at the dialog,
// which leaves the bare reason.
QString reasonText(const QDialog* dialog, const QWidget* field, const QString& why) {
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy() == field) return label->text().trimmed() + " " + why;
    }
    for (const QWidget* w = field->parentWidget(); w != nullptr && w != dialog;
         w = w->parentWidget()) {
        if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
            return group->title() + ": " + why;
        }
    }
    return why;
}

// The failure flag chooses both the picture and its object name, and is kept for showsFailure().
// The log is joined into one string first, so the text widget is filled once.
LogWindow::LogWindow(const std::vector<std::string>& lines, bool failed, QWidget* parent)
    : QDialog(parent), failed_(failed) {
    setWindowTitle("Log");
    setObjectName("Log");
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("log");
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QString all;
    for (const std::string& line : lines)
        all += fromText(line) + "\n";
    text_->setPlainText(all);
    auto* picture = new QLabel(this);
    picture->setObjectName(failed ? "failure" : "success");
    picture->setPixmap(resultPicture(!failed));
    auto* side = new QVBoxLayout;
    side->addWidget(picture);
    side->addStretch();
    side->addWidget(okButton(this));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addLayout(side);
    resize(620, 380);
}

// The window edits its own copies of the paths, shown in the two fields, and the owner reads them
// back through input() and output(). The compile button must exist before pathsChanged() runs at
// the end.
FilesWindow::FilesWindow(const authoring::LanguageTexts& texts, EditorPrompts& prompts,
                         QString input, QString output, QWidget* parent)
    : QDialog(parent), texts_(texts), prompts_(prompts) {
    setWindowTitle(fromText(captionText(texts, Caption::FilesCaption)));
    setObjectName("Files");
    auto path = [this](const QString& name, const QString& text) {
        auto* edit = new QLineEdit(text, this);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        edit->setMinimumWidth(380);
        // The background of a read-only field, as the desktop draws a label, so that nobody
        // tries to type a path into it.
        QPalette look = edit->palette();
        look.setColor(QPalette::Base, look.color(QPalette::Window));
        edit->setPalette(look);
        return edit;
    };
    auto folder = [this](const QString& name) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        return b;
    };
    input_ = path("input", input);
    output_ = path("output", output);
    inputButton_ = folder("inputFolder");
    outputButton_ = folder("outputFolder");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(fromText(captionText(texts, Caption::FilesInput))), 0, 0);
    grid->addWidget(input_, 0, 1);
    grid->addWidget(inputButton_, 0, 2);
    grid->addWidget(new QLabel(fromText(captionText(texts, Caption::FilesOutput))), 1, 0);
    grid->addWidget(output_, 1, 1);
    grid->addWidget(outputButton_, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    compile_ = addOkCancel(this, layout, fromText(captionText(texts, Caption::CompilerButton)),
                           fromText(captionText(texts, Caption::DialogCancel)));
    // Replaces the name "ok" that addOkCancel() gave the button.
    compile_->setObjectName("compile");
    connect(compile_, &QPushButton::clicked, this, [this] {
        // Set before accept(), so that code reacting to the closing already sees the request.
        compileRequested_ = true;
        accept();
    });
    connect(inputButton_, &QToolButton::clicked, this, [this] { chooseInput(); });
    connect(outputButton_, &QToolButton::clicked, this, [this] { chooseOutput(); });
    // Gives the button its first state: it starts disabled if either path passed in is empty.
    pathsChanged();
}

// Called after both choosers, because the fields are read-only and no text signal is connected to
// do this.
void FilesWindow::pathsChanged() {
    compile_->setEnabled(!input_->text().isEmpty() && !output_->text().isEmpty());
}

// An empty answer from the prompt leaves the earlier path in place.
void FilesWindow::chooseInput() {
    const QString path = prompts_.openFileName("KIVO TXT (*.txt)", input_->text());
    if (!path.isEmpty()) input_->setText(path);
    pathsChanged();
}

// The new path is shown before the overwrite question, which is asked just when that file exists.
// Answering no empties the field instead of bringing the earlier path back, so compiling stays
// disabled until another output is chosen.
void FilesWindow::chooseOutput() {
    const QString path = prompts_.saveFileName("KIVO (*.ssi)", output_->text());
    if (path.isEmpty()) return;
    output_->setText(path);
    if (QFileInfo::exists(path) &&
        !prompts_.askYesNo(fromText(authoring::messageText(texts_, kMessageCaption)),
                           fromText(authoring::messageText(texts_, kOverwriteQuestion)))) {
        output_->clear();
    }
    pathsChanged();
}

AboutWindow::AboutWindow(const QString& title, const QString& version, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("About");
    setObjectName("About");
    auto* picture = new QLabel(this);
    picture->setPixmap(aboutPicture());
    // The label shows rich text, so title and version are escaped; otherwise a "<" in either could
    // be read as markup.
    auto* text =
        new QLabel("<b>" + title.toHtmlEscaped() + "</b><br>KIVO " + version.toHtmlEscaped() +
                       "<br><br>Script editor for home-built<br>flight-simulator cockpits",
                   this);
    text->setObjectName("version");
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture);
    auto* side = new QVBoxLayout;
    side->addWidget(text);
    side->addStretch();
    side->addWidget(okButton(this));
    layout->addLayout(side);
}

GroupListWindow::GroupListWindow(const std::vector<std::string>& list, ClosedHandler closed,
                                 QWidget* parent)
    : QDialog(parent), closed_(std::move(closed)) {
    setWindowTitle("Group Files // Grupo de ficheros (TXT)");
    setObjectName("GroupFiles");
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("groupList");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton(this));
    layout->addLayout(buttons);
    // Needs text_, so it comes after the editor is created.
    setList(list);
    resize(520, 320);
}

void GroupListWindow::setList(const std::vector<std::string>& list) {
    QString all;
    for (const std::string& line : list)
        all += fromText(line) + "\n";
    text_->setPlainText(all);
}

// Undoes setList() and tidies what was typed: the text "a.txt", a blank line and "  b.txt " gives
// two entries, "a.txt" and "b.txt". Dropping blank lines also removes the empty piece after the
// final line break that setList() writes. Order and duplicates are kept.
std::vector<std::string> GroupListWindow::list() const {
    std::vector<std::string> out;
    for (const QString& line : text_->toPlainText().split('\n')) {
        const QString path = line.trimmed();
        if (!path.isEmpty()) out.push_back(toText(path));
    }
    return out;
}

// Accepting, rejecting and closing the visible window all pass through here, so the edited list is
// handed over in each case and there is no way to discard it. The base call comes first, so the
// window is already hidden when the handler runs. An empty handler is skipped.
void GroupListWindow::done(int result) {
    QDialog::done(result);
    if (closed_) closed_(list());
}

ProgressWindow::ProgressWindow(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setObjectName("Progress");
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar_);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

// Restarts the sweep from the left, whatever range or direction an earlier use left behind.
void ProgressWindow::busy() {
    bar_->setRange(0, 10);
    bar_->setValue(0);
    direction_ = 1;
    timer_.start();
}

void ProgressWindow::steps(int maximum) {
    // Without this, a running sweep would keep overwriting the values set by step().
    timer_.stop();
    bar_->setRange(0, maximum);
    bar_->setValue(0);
}

void ProgressWindow::step(int value) {
    // Qt ignores a value outside the range, so steps() has to set the maximum first.
    bar_->setValue(value);
}

// Up by one to 10, then down by one to 0, and so on.
void ProgressWindow::tick() {
    int v = bar_->value() + direction_;
    // At 10 going up, v becomes 11, so the direction flips and v becomes 9; at 0 going down, -1
    // turns into 1. The ends are thus shown for one tick each, and a full sweep takes 20 ticks, or
    // two seconds.
    if (v > bar_->maximum() || v < bar_->minimum()) {
        direction_ = -direction_;
        v = bar_->value() + direction_;
    }
    bar_->setValue(v);
}

}  // namespace kivo::config_kivo
