// The two choosers of the variable dialog: the "Links" window (a tree of 28 entries, group
// headings and link kinds, each with its picture; a double click on a link kind chooses it) and
// the offsets window (one tab per catalogue group, a grid of offset code, description and length;
// a double click on a row chooses it). Both are modal and live while the variable dialog runs.
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <QTreeWidget>
#include <optional>

#include "authoring/catalogue.h"
#include "authoring/language_file.h"

namespace kivo::config_kivo {

class LinksWindow : public QDialog {
public:
    LinksWindow(const authoring::LanguageTexts& texts, int32_t currentKind,
                QWidget* parent = nullptr);
    // The link kind chosen by the last double click; nothing when none was chosen.
    std::optional<int32_t> chosen() const { return chosen_; }
    QTreeWidget* tree() const { return tree_; }
    // The tree item of entry 0..27.
    QTreeWidgetItem* entryItem(int entry) const;

private:
    void entryActivated(QTreeWidgetItem* item);

    QTreeWidget* tree_;
    std::optional<int32_t> chosen_;
};

class OffsetsWindow : public QDialog {
public:
    OffsetsWindow(const authoring::Catalogue& catalogue, const authoring::LanguageTexts& texts,
                  QWidget* parent = nullptr);
    // The entry chosen by the last double click.
    const std::optional<authoring::CatalogueEntry>& chosen() const { return chosen_; }
    QTabWidget* tabs() const { return tabs_; }

private:
    const authoring::Catalogue& catalogue_;
    QTabWidget* tabs_;
    std::optional<authoring::CatalogueEntry> chosen_;
};

}  // namespace kivo::config_kivo
