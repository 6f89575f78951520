/*
 * Shows trace events live while the window is open. The sink receives batches from the trace,
 * turns them into entries and queues them to the window's thread, where received() stores them in
 * view_ and appends the lines that match the selection. view_ holds the entries and the text box
 * is only a picture of it, so showAll() can rebuild the text after a pause or a new selection.
 * tracing_ records whether the sink and the trace user are registered, so that each registration
 * is undone once.
 */
#include "ui/kivo/trace_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kivo {

namespace {

QString joined(const std::vector<std::string_view>& lines) {
    QString text;
    for (std::string_view l : lines) {
        if (!text.isEmpty()) text += '\n';
        text += QString::fromUtf8(l.data(), static_cast<int>(l.size()));
    }
    return text;
}

}  // namespace

// Formats on the writer thread and queues each batch to the window; a window that is gone (or
// a batch that arrives after the sink was removed) drops it.
class TraceWindow::Sink : public TraceSink {
public:
    explicit Sink(TraceWindow* window) : window_(window) {}
    void write(std::span<const TraceEvent> events) override {
        // More than the window keeps could never be shown.
        if (events.size() > TraceView::kMaxEntries) {
            // Keeps the newest events: a batch three over the limit loses its first three.
            events = events.subspan(events.size() - TraceView::kMaxEntries);
        }
        // The queued call runs after write() has returned, so it takes its own entries along
        // instead of the caller's span.
        std::vector<TraceViewEntry> entries;
        entries.reserve(events.size());
        for (const TraceEvent& e : events)
            entries.push_back(TraceViewEntry::from(e));
        // The window is the context object: Qt runs the call on its thread and discards it if the
        // window is destroyed first. Widgets must not be touched from the writer thread.
        QMetaObject::invokeMethod(
            window_, [w = window_, entries = std::move(entries)] { w->received(entries); },
            Qt::QueuedConnection);
    }

private:
    TraceWindow* window_;
};

TraceWindow::TraceWindow(Runtime& runtime, QWidget* parent)
    : QWidget(parent, Qt::Window), runtime_(runtime), sink_(std::make_unique<Sink>(this)) {
    setWindowTitle("Trace");
    selection_ = new QLineEdit;
    selection_->setObjectName("selection");
    selection_->setPlaceholderText("all variables, or for example 1,5-9,BEACON");
    selection_->setClearButtonEnabled(true);
    connect(selection_, &QLineEdit::textChanged, this, &TraceWindow::selectionEdited);
    pause_ = new QPushButton("Pause");
    pause_->setObjectName("pause");
    pause_->setCheckable(true);
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        pause_->setText(paused ? "Resume" : "Pause");
        // The button is already unchecked when this signal arrives, so showAll() does not return
        // early.
        if (!paused) showAll();  // what came meanwhile
    });
    auto* clear = new QPushButton("Clear");
    clear->setObjectName("clear");
    connect(clear, &QPushButton::clicked, this, [this] {
        // Both are emptied; clearing the text alone would let the next showAll() bring the old
        // lines back.
        view_.clear();
        text_->clear();
    });
    count_ = new QLabel;
    problem_ = new QLabel;
    problem_->setStyleSheet("color: #b00000");

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel("Variables:"));
    bar->addWidget(selection_, 1);
    bar->addWidget(pause_);
    bar->addWidget(clear);

    text_ = new QPlainTextEdit;
    text_->setObjectName("trace");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The text box drops its oldest lines at the same limit as the view, so appending does not
    // make it grow without end.
    text_->setMaximumBlockCount(static_cast<int>(TraceView::kMaxEntries));
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(problem_);
    layout->addWidget(text_, 1);
    layout->addWidget(count_);
    problem_->hide();
    resize(900, 600);
    updateCount();
}

TraceWindow::~TraceWindow() {
    // Still true when the window is destroyed while shown or minimised. The sink must leave the
    // trace before sink_ is freed.
    if (tracing_) {
        runtime_.trace().removeSink(sink_.get());
        runtime_.removeTraceUser();
    }
}

void TraceWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window brings another show event while tracing still runs; without
    // this check the sink and the user would be added twice.
    if (tracing_) return;
    tracing_ = true;
    runtime_.trace().addSink(sink_.get());
    runtime_.addTraceUser();
}

void TraceWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps tracing; a closed one stops, so that tracing costs nothing then.
    if (!tracing_ || isMinimized()) return;
    tracing_ = false;
    runtime_.trace().removeSink(sink_.get());
    runtime_.removeTraceUser();
}

void TraceWindow::received(const std::vector<TraceViewEntry>& entries) {
    // The entries are stored even during a pause; only the text waits, and resuming rebuilds it
    // from the view.
    const std::vector<std::string_view> shown = view_.add(entries);
    updateCount();
    if (pause_->isChecked() || shown.empty()) return;
    QScrollBar* bar = text_->verticalScrollBar();
    // Read before appending, because new lines raise the maximum. The text follows new events only
    // if the user was at the end; someone who scrolled up keeps their place.
    const bool atEnd = bar->value() == bar->maximum();
    text_->appendPlainText(joined(shown));
    if (atEnd) bar->setValue(bar->maximum());
}

void TraceWindow::selectionEdited() {
    std::string error;
    if (!view_.setSelection(selection_->text().toStdString(), &error)) {
        // With a selection that cannot be read, the text stays as it is and the reason appears
        // above it.
        problem_->setText(QString::fromStdString(error));
        problem_->show();
        return;
    }
    problem_->hide();
    showAll();
}

void TraceWindow::showAll() {
    // A selection changed during a pause shows its effect on resuming, when the button's handler
    // calls this again.
    if (pause_->isChecked()) return;
    text_->setPlainText(joined(view_.shownLines()));
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

// Runs at construction and with each batch, so the number of lost records is as recent as the last
// batch.
void TraceWindow::updateCount() {
    count_->setText(QString("%1 events received, the last %2 kept; %3 lost")
                        .arg(view_.received())
                        .arg(TraceView::kMaxEntries)
                        .arg(runtime_.trace().lostRecords()));
}

}  // namespace kivo
