// The grid's view of the console's table: 10000 rows, five columns (number, selection mark, name,
// decimal value, binary value), and the filter in front of it (filter box, "changed only").
// Texts are made only for the rows the view paints; changed rows are announced in one range per
// refresh, so a flood of changes costs one repaint per refresh. Main thread.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <string>

#include "tools/console/console_table.h"

namespace kivo::console {

enum Column { kColumnKey = 0, kColumnMark, kColumnName, kColumnDecimal, kColumnBinary, kColumns };

class ConsoleModel : public QAbstractTableModel {
public:
    // The table's dirty range is taken by refresh().
    ConsoleModel(ConsoleTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The headers of columns 0, 2, 3 and 4 (the mark's header is " ").
    void setHeaders(const QStringList& headers);
    // Announces the rows the table changed since the last refresh; false when there were none.
    bool refresh();

private:
    ConsoleTable& table_;
    QStringList headers_;
};

class ConsoleFilter : public QSortFilterProxyModel {
public:
    ConsoleFilter(const ConsoleTable& table, QObject* parent = nullptr);
    void setFilter(const QString& text, bool changedOnly);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const ConsoleTable& table_;
    std::string text_;
    bool changedOnly_ = false;
};

}  // namespace kivo::console
