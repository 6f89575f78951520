/*
 * Presents the console's table to Qt's views without copying it. The model builds a cell's content
 * when data() is asked for it, and refresh() turns the range of rows touched since the last call
 * into one dataChanged signal. The filter is a proxy that reads the same table directly, and that
 * signal also makes it check the touched rows again.
 */
#include "tools/console/console_model.h"

#include <QBrush>
#include <QColor>

namespace kivo::console {

namespace {
const QColor kMarkColour(139, 0, 0);  // dark red
}

ConsoleModel::ConsoleModel(ConsoleTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
    headers_ = {"KEY", "NAME", "VALUE DEC", "VALUE BIN"};
}

// A valid parent means a cell is asked for its children; answering 0 keeps the model a flat table.
int ConsoleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kVariables;
}

int ConsoleModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ConsoleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !ConsoleTable::valid(index.row())) return {};
    const ConsoleRow& r = table_.row(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case kColumnKey:
                // Returned as a number, not as text, so a sort by this column puts 9 before 10.
                return index.row();
            case kColumnName:
                return QString::fromLatin1(r.name.data(), static_cast<qsizetype>(r.name.size()));
            case kColumnDecimal:
                return QString::number(r.value);
            case kColumnBinary:
                return QString::fromLatin1(binaryText(r.value));
            default:
                return {};
        }
    }
    // The mark column has no display text; its background colour alone shows the selection.
    if (role == Qt::BackgroundRole && index.column() == kColumnMark && r.selected)
        return QBrush(kMarkColour);
    if (role == Qt::TextAlignmentRole && index.column() != kColumnName)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ConsoleModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    switch (section) {
        case kColumnKey:
            // The list has no entry for the mark, so sections 2 to 4 use entries 1 to 3. value()
            // gives an empty text where the list is too short.
            return headers_.value(0);
        case kColumnMark:
            return QString(" ");
        case kColumnName:
            return headers_.value(1);
        case kColumnDecimal:
            return headers_.value(2);
        case kColumnBinary:
            return headers_.value(3);
        default:
            return {};
    }
}

void ConsoleModel::setHeaders(const QStringList& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

bool ConsoleModel::refresh() {
    const ConsoleTable::Range dirty = table_.takeDirty();
    if (dirty.empty()) return false;
    // One span covers everything between the ends: with first 5 and last 9000, rows 5 to 9000 are
    // announced, even those that did not change.
    emit dataChanged(index(dirty.first, 0), index(dirty.last, kColumns - 1));
    return true;
}

// Source row numbers are used directly as variable numbers, so the source model must keep row n
// for variable n, as ConsoleModel does.
ConsoleFilter::ConsoleFilter(const ConsoleTable& table, QObject* parent)
    : QSortFilterProxyModel(parent), table_(table) {
    // Rows are re-checked when their data change, so "changed only" follows new changes.
    setDynamicSortFilter(true);
}

void ConsoleFilter::setFilter(const QString& text, bool changedOnly) {
    // Held as Latin-1 bytes, the encoding in which the model reads the names.
    text_ = text.trimmed().toLatin1().toStdString();
    changedOnly_ = changedOnly;
    invalidateFilter();
}

bool ConsoleFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // Without a text or the changed-only mark, rows pass without a look at the table.
    if (text_.empty() && !changedOnly_) return true;
    return ConsoleTable::valid(sourceRow) &&
           rowMatches(sourceRow, table_.row(sourceRow), text_, changedOnly_);
}

}  // namespace kivo::console
