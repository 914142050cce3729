// The table window "Сводная таблица": every sample of the log in a row, the
// 37 columns of the sample files; the newest row selected.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include "vexlor/SampleLog.h"

namespace vexlor {

// The grid's rows: row 0 the column titles, rows 1 to count the samples.
// Once the log holds a sample, row 0 is the fixed header row.
class SampleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SampleTableModel(const SampleLog& log, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // Text of a grid cell (col, row), row 0 the titles.
    QString CellText(int col, int row) const;
    // Follows the log: rows appended, or all of them anew.
    void Follow();
    bool HeaderFixed() const { return rows_ > 0; }
private:
    const SampleLog& log_;
    int rows_ = 0;   // samples shown
};

class TForm5 : public QWidget {
    Q_OBJECT
public:
    explicit TForm5(const SampleLog& log, QWidget* parent = nullptr);
    ~TForm5() override;

    QTableView* DrawGrid1;
    SampleTableModel* Model;

    // Rows of the grid (count + 1) and the row that is selected.
    int RowCount() const;
    int SelectedRow() const;
    QString CellText(int col, int row) const { return Model->CellText(col, row); }
    // The hint over a cell: the column's title over data cells of column 1
    // and above, else "".
    QString HintAt(int col, int row) const;

    void FormShow();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};

extern TForm5* Form5;

}  // namespace vexlor
