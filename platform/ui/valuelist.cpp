/*
 * Builds a two-column grid in which every value cell carries a QComboBox as its cell widget, and
 * the combo's shown text is copied into the cell's item. AddRow wires each combo: any index change
 * rewrites the cell text, and only a user pick emits ValueChanged. SetKeyWidth stores the designed
 * and least key widths, and FitKeyColumn applies them again on every resize after ValueRoom
 * measures the widest combo.
 */
#include "platform/ui/valuelist.h"

#include <QComboBox>
#include <QHeaderView>
#include <algorithm>

#include "platform/ui/painters.h"

namespace plat {

ValueListEditor::ValueListEditor(QWidget* parent) : QTableWidget(0, 2, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Items are never edited or selected directly; the only input is through the combos, which
    // take focus themselves.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    QPalette p = palette();
    p.setColor(QPalette::Base, WindowGrey());
    p.setColor(QPalette::Text, Qt::black);
    setPalette(p);
}

int ValueListEditor::AddRow(const QString& key, const QStringList& picks, const QString& value) {
    const int row = rowCount();
    insertRow(row);
    auto* k = new QTableWidgetItem(key);
    k->setFlags(Qt::ItemIsEnabled);
    setItem(row, 0, k);
    // The value cell holds the text its pick list shows over it.
    auto* v = new QTableWidgetItem;
    v->setFlags(Qt::ItemIsEnabled);
    setItem(row, 1, v);
    auto* box = new QComboBox(this);
    // Names follow the row index (Value0, Value1, ...), so a row's combo can be found by name.
    box->setObjectName(QStringLiteral("Value%1").arg(row));
    box->addItems(picks);
    box->setFocusPolicy(Qt::StrongFocus);
    setCellWidget(row, 1, box);
    SetValue(row, value);
    // Each lambda keeps the row index taken at creation. currentIndexChanged also fires on changes
    // made in code, while activated fires only on a user pick, so SetValue refreshes the cell
    // without emitting ValueChanged.
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, row] { ShowInCell(row); });
    connect(box, QOverload<int>::of(&QComboBox::activated), this, [this, row] { emit ValueChanged(row); });
    return row;
}

void ValueListEditor::ShowInCell(int row) {
    const QComboBox* box = Editor(row);
    QTableWidgetItem* cell = item(row, 1);
    if (!box || !cell) return;
    // An index of -1 means the text is not in the list, and the placeholder then holds that text,
    // such as "---".
    cell->setText(box->currentIndex() < 0 ? box->placeholderText() : box->currentText());
}

QString ValueListEditor::Key(int row) const {
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->text() : QString();
}

QComboBox* ValueListEditor::Editor(int row) const {
    return qobject_cast<QComboBox*>(cellWidget(row, 1));
}

QString ValueListEditor::Value(int row) const {
    const QTableWidgetItem* cell = item(row, 1);
    return cell ? cell->text() : QString();
}

void ValueListEditor::SetValue(int row, const QString& text) {
    QComboBox* box = Editor(row);
    if (!box) return;
    const int at = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Setting index -1 clears the selection so the combo shows its placeholder, which must
    // therefore hold the unknown text first.
    if (at < 0) box->setPlaceholderText(text);
    box->setCurrentIndex(at);
    ShowInCell(row);
}

int ValueListEditor::ValueRoom() const {
    int room = 0;
    for (int r = 0; r < rowCount(); ++r)
        if (const QComboBox* box = Editor(r)) room = std::max(room, box->sizeHint().width());
    return room;
}

void ValueListEditor::SetKeyWidth(int designed, int least) {
    keyDesigned_ = designed;
    keyLeast_ = least;
    // The minimum keeps the least key width, the widest combo and the frame on both sides.
    setMinimumWidth(least + ValueRoom() + 2 * frameWidth());
    FitKeyColumn();
}

void ValueListEditor::FitKeyColumn() {
    if (keyDesigned_ <= 0) return;
    // Example: designed 120, least 60, viewport 200 and widest combo 110 give min(120, 90) = 90,
    // then max(90, 60) = 90.
    const int width = std::max(std::min(keyDesigned_, viewport()->width() - ValueRoom()), keyLeast_);
    if (columnWidth(0) != width) setColumnWidth(0, width);
}

void ValueListEditor::resizeEvent(QResizeEvent* e) {
    QTableWidget::resizeEvent(e);
    FitKeyColumn();
}

void ValueListEditor::SetLook(const QFont& font, int rowHeight) {
    setFont(font);
    // Lowering the minimum section size lets rows lower than the header's default minimum take the
    // given height.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int r = 0; r < rowCount(); ++r) {
        setRowHeight(r, rowHeight);
        if (QComboBox* box = Editor(r)) box->setFont(font);
    }
}

}  // namespace plat
