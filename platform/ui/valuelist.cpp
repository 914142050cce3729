#include "platform/ui/valuelist.h"

#include <QComboBox>
#include <QHeaderView>

#include "platform/ui/painters.h"

namespace plat {

ValueListEditor::ValueListEditor(QWidget* parent) : QTableWidget(0, 2, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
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
    auto* box = new QComboBox(this);
    box->setObjectName(QStringLiteral("Value%1").arg(row));
    box->addItems(picks);
    box->setFocusPolicy(Qt::StrongFocus);
    setCellWidget(row, 1, box);
    SetValue(row, value);
    connect(box, QOverload<int>::of(&QComboBox::activated), this, [this, row] { emit ValueChanged(row); });
    return row;
}

QString ValueListEditor::Key(int row) const {
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->text() : QString();
}

QComboBox* ValueListEditor::Editor(int row) const {
    return qobject_cast<QComboBox*>(cellWidget(row, 1));
}

QString ValueListEditor::Value(int row) const {
    const QComboBox* box = Editor(row);
    if (!box) return {};
    return box->currentIndex() < 0 ? box->placeholderText() : box->currentText();
}

void ValueListEditor::SetValue(int row, const QString& text) {
    QComboBox* box = Editor(row);
    if (!box) return;
    const int at = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0) box->setPlaceholderText(text);
    box->setCurrentIndex(at);
}

void ValueListEditor::SetLook(const QFont& font, int rowHeight) {
    setFont(font);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int r = 0; r < rowCount(); ++r) {
        setRowHeight(r, rowHeight);
        if (QComboBox* box = Editor(r)) box->setFont(font);
    }
}

}  // namespace plat
