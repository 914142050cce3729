// An editor of keys and values in two columns, without a title row: the
// value of each row is picked from that row's list, never typed. A value that
// is not in the list (such as "---" before one is known) is shown as it
// stands until the user picks one. The list lies over the row's value cell as
// its editor; the cell itself holds the text the list shows, so that what
// reads the grid's cells reads the values.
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
    // The key column as wide as designed where the editor has the room, else
    // narrower down to least, so that the pick lists keep the room their
    // texts need; the editor never narrower than that.
    void SetKeyWidth(int designed, int least);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The value cell of row takes the text its list shows.
    void ShowInCell(int row);
    // The width the widest pick list needs.
    int ValueRoom() const;
    void FitKeyColumn();
    int keyDesigned_ = 0, keyLeast_ = 0;

signals:
    // The user picked a value.
    void ValueChanged(int row);
};

}  // namespace plat
