// What the widget tests of the runtime's windows share: the application object under the
// offscreen platform, waiting with the event loop running, a temporary folder, and message boxes
// captured instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {

class CapturedMessages : public UserMessages {
public:
    void show(Icon, std::string_view caption, std::string_view text) override {
        shown.push_back(std::string(caption) + ": " + std::string(text));
    }
    std::vector<std::string> shown;
};

class WidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    // Runs the event loop until done() holds (true) or ms pass (false).
    bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    TempDir dir;
    CapturedMessages messages;
};

}  // namespace kivo::test
