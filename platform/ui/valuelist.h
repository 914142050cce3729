// An editor of keys and values in two columns, without a title row: the
// value of each row is picked from that row's list, never typed. A value that
// is not in the list (such as "---" before one is known) is shown as it
// stands until the user picks one.
#pragma once

#include <QStringList>
#include <QTableWidget>

class QComboBox;

namespace plat {

class ValueListEditor : public QTableWidget {
    Q_OBJECT
public:
    explicit ValueListEditor(QWidget* parent = nullptr);

    // Adds a row; returns its index.
    int AddRow(const QString& key, const QStringList& picks, const QString& value);
    int RowCount() const { return rowCount(); }
    QString Key(int row) const;
    QString Value(int row) const;
    // A text of the row's list selects it; any other text is shown as it stands.
    void SetValue(int row, const QString& text);
    // The row's pick list (nullptr for a row that is not there).
    QComboBox* Editor(int row) const;
    // Font of both columns; rows as high as given.
    void SetLook(const QFont& font, int rowHeight);

signals:
    // The user picked a value.
    void ValueChanged(int row);
};

}  // namespace plat
