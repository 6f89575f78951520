// "Trace": the propagation trace of the running script, live. A line per change (with where it
// came from) and per command it ran, indented as they nested; a selection of variables
// ("1,5-9,BEACON"), "Pause" to hold the view still while reading, "Clear".
//
// Lives on the main thread, owned by the main window. While it is shown it is one of the
// runtime's trace users and has a sink on the trace; the sink, called on the trace's writer
// thread, formats the events and queues them to this window.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "core/trace.h"
#include "runtime/runtime.h"
#include "runtime/trace_view.h"

namespace kivo {

class TraceWindow : public QWidget {
    Q_OBJECT
public:
    explicit TraceWindow(Runtime& runtime, QWidget* parent = nullptr);
    ~TraceWindow() override;

    // For tests.
    QPlainTextEdit* text() const { return text_; }
    QLineEdit* selection() const { return selection_; }
    QPushButton* pauseButton() const { return pause_; }
    const TraceView& view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Sink;

    void received(const std::vector<TraceViewEntry>& entries);
    void selectionEdited();
    void showAll();
    void updateCount();

    Runtime& runtime_;
    std::unique_ptr<Sink> sink_;
    bool tracing_ = false;
    TraceView view_;
    QPlainTextEdit* text_ = nullptr;
    QLineEdit* selection_ = nullptr;
    QPushButton* pause_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace kivo
