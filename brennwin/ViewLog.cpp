// Message log viewer.
#include "brennwin/ViewLog.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace brenn {

// A language of 1 gives the English title; any other value gives the Russian one.
TViewL::TViewL(int language, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(language == 1 ? "View log" : "Просмотр журнала"));
    ListBox1 = new QListWidget(this);
    auto* l = new QVBoxLayout(this);
    l->addWidget(ListBox1);
    resize(520, 360);
}

void TViewL::ShowLines(const std::vector<std::string>& lines)
{
    ListBox1->clear();
    for (const auto& s : lines) ListBox1->addItem(QString::fromUtf8(s));
    // Making the last row current scrolls the list to the newest line; an empty log is skipped
    // because it has no row to select.
    if (ListBox1->count() > 0) ListBox1->setCurrentRow(ListBox1->count() - 1);
}

}  // namespace brenn
