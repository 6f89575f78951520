// Message boxes of the runtime's window behind the UserMessages interface; the Runtime and its
// parts call it on the main thread. Tests give the Runtime their own UserMessages instead.
#pragma once

#include <QPointer>
#include <QWidget>

#include "core/hooks.h"

namespace kivo {

class MessageBoxes : public UserMessages {
public:
    explicit MessageBoxes(QWidget* parent) : parent_(parent) {}
    void show(Icon icon, std::string_view caption, std::string_view text) override;

private:
    QPointer<QWidget> parent_;
};

// The question "Are you sure ?" with Yes and No (No by default); true for Yes.
bool areYouSure(QWidget* parent, const QString& caption);

}  // namespace kivo
