/*
 * Fills two chooser dialogs from tables and hands the user's pick back as a value. What is shown
 * stays tied to its source by position: a tree item carries its index into linkEntries(), while
 * tab and row numbers index the catalogue. A pick goes back through that index, fills chosen_ and
 * then accepts the dialog, so a caller runs the window first and reads chosen() afterwards.
 * Closing without a pick leaves chosen_ empty.
 */
#include "ui/config_kivo/link_windows.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "authoring/editor_captions.h"
#include "ui/config_kivo/editor_prompts.h"
#include "ui/config_kivo/pictures.h"

namespace kivo::config_kivo {

using authoring::Caption;

namespace {

constexpr int kEntryRole = Qt::UserRole;

}  // namespace

LinksWindow::LinksWindow(const authoring::LanguageTexts& texts, int32_t currentKind,
                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Links");
    setObjectName("Links");
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("linkTree");
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(24, 24));
    // Headings hold the link kinds that follow them; the first entries stand before any heading.
    QTreeWidgetItem* heading = nullptr;
    const auto entries = authoring::linkEntries();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const authoring::LinkEntry& e = entries[static_cast<std::size_t>(i)];
        auto* item = new QTreeWidgetItem({fromText(authoring::linkEntryText(texts, i))});
        item->setData(0, kEntryRole, i);
        // A negative kind marks a heading. It skips the picture and the comparison below, so a
        // negative currentKind preselects nothing.
        if (e.linkKind < 0) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
            tree_->addTopLevelItem(item);
            heading = item;
            continue;
        }
        item->setIcon(0, QIcon(linkPicture(e.linkKind, 24)));
        if (heading != nullptr) {
            heading->addChild(item);
        } else {
            tree_->addTopLevelItem(item);
        }
        // The item must already be in the tree to become current, so this follows the insertion
        // above.
        if (e.linkKind == currentKind) tree_->setCurrentItem(item);
    }
    tree_->expandAll();
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { entryActivated(item); });
    // Activation also brings in the Enter key. What activates an item depends on the platform
    // style, and a double click may raise both signals, so entryActivated can run twice for one
    // choice.
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { entryActivated(item); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    resize(360, 560);
}

// Searches both levels of the tree; an index that no item carries gives nullptr.
QTreeWidgetItem* LinksWindow::entryItem(int entry) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        if ((*it)->data(0, kEntryRole).toInt() == entry) return *it;
    }
    return nullptr;
}

void LinksWindow::entryActivated(QTreeWidgetItem* item) {
    const int entry = item->data(0, kEntryRole).toInt();
    const int32_t kind = authoring::linkEntries()[static_cast<std::size_t>(entry)].linkKind;
    if (kind < 0) return;  // headings choose nothing
    chosen_ = kind;
    accept();
}

// Keeps a reference to the catalogue and reads it again on a double click, so the catalogue must
// outlive the window and keep its order while it is open.
OffsetsWindow::OffsetsWindow(const authoring::Catalogue& catalogue,
                             const authoring::LanguageTexts& texts, QWidget* parent)
    : QDialog(parent), catalogue_(catalogue) {
    setWindowTitle("FSUIPC Offsets");
    setObjectName("Offsets");
    tabs_ = new QTabWidget(this);
    const QStringList headers = {fromText(captionText(texts, Caption::OffsetsOffset)),
                                 fromText(captionText(texts, Caption::OffsetsDescription)),
                                 fromText(captionText(texts, Caption::OffsetsLength))};
    for (int g = 0; g < catalogue.tabCount(); ++g) {
        const authoring::CatalogueGroup& group = catalogue.groups[static_cast<std::size_t>(g)];
        auto* grid = new QTableWidget(static_cast<int>(group.entries.size()), 3, tabs_);
        grid->setObjectName("group" + QString::number(g + 1));
        grid->setHorizontalHeaderLabels(headers);
        // The default triggers would open a cell editor on the double click that is meant to
        // choose the row.
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->verticalHeader()->hide();
        for (int r = 0; r < static_cast<int>(group.entries.size()); ++r) {
            const authoring::CatalogueEntry& e = group.entries[static_cast<std::size_t>(r)];
            grid->setItem(r, 0, new QTableWidgetItem(fromText(e.offset)));
            grid->setItem(r, 1, new QTableWidgetItem(fromText(e.description)));
            grid->setItem(r, 2, new QTableWidgetItem(fromText(e.length())));
        }
        // The widths of the three columns; the code column fits a "$0BC0".
        grid->setColumnWidth(0, 60);
        grid->setColumnWidth(1, 500);
        grid->setColumnWidth(2, 60);
        // g is captured by value because the loop variable is gone when the click comes. The row
        // equals the entry's index only while the grid stays unsorted.
        connect(grid, &QTableWidget::cellDoubleClicked, this, [this, g](int row, int) {
            chosen_ = catalogue_.groups[static_cast<std::size_t>(g)]
                          .entries[static_cast<std::size_t>(row)];
            accept();
        });
        tabs_->addTab(grid, fromText(group.caption));
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    resize(680, 480);
}

}  // namespace kivo::config_kivo
