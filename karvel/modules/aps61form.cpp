/*
 * Builds the АПС6.1 immobilizer window on top of TImmoForm. It has a status-block grid, a routine
 * combo box with "Включить" and fault clearing. Every button leaves its command in Controls for
 * the APS61_Thread that MakeExchangeThread creates. The decoder's changes come back through
 * Controls.Show into ShowAnswer.
 */
#include "karvel/modules/aps61form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "platform/ui/widgets.h"

namespace karvel {

TAPS61* APS61 = nullptr;

TAPS61::TAPS61(QWidget* parent)
    : TImmoForm(QStringLiteral(" Диагностика АПС 6.1"), APS61Setup(),
                IdentTitles({" Идентификатор обученного черного ключа 3", " Идентификатор обученного черного ключа 4",
                             " Идентификатор обученного черного ключа 1 в МДВ",
                             " Идентификатор обученного черного ключа 2 в МДВ",
                             " Идентификатор обученного черного ключа 3 в МДВ",
                             " Идентификатор обученного черного ключа 4 в МДВ"}),
                APS61IdentRows(), parent) {
    setObjectName("APS61");
    // Designed 304 high with bold codes. SetFixedRows(0) leaves no fixed row, so block rows start
    // in row 0.
    StringGrid2 = ListGridOf("StringGrid2", 70, 1, 304, true);
    StringGrid2->SetFixedRows(0);
    AddList(kAPS61StatusBlocks, StringGrid2);

    // "Включить" starts the routine chosen here.
    ComboBox1 = CommandBox("ComboBox1", ItemsOf(APS61Routines()));
    Button3 = Button("Button3", QStringLiteral("Включить"));
    Button1 = Button("Button1", QStringLiteral("Сброс ошибок"));
    Button2 = Button("Button2", QStringLiteral("Сброс иммобилайзера"));
    Button2->setEnabled(false);
    Button2->hide();
    auto* control = new QWidget;
    auto* cl = new QHBoxLayout(control);
    cl->addWidget(ComboBox1);
    cl->addWidget(Button3);
    cl->addStretch(1);

    auto* inner = new QWidget;
    QGridLayout* grid = PageGrid(inner, 10);
    grid->addWidget(Section(QStringLiteral(" Параметры"), StringGrid1, "Shape1", "StaticText1"), 0, 0);
    grid->addWidget(Section(QStringLiteral(" Ошибки"), StringGrid2, "Shape2", "StaticText2"), 0, 1);
    grid->addWidget(Section(QStringLiteral(" Управление ИМ"), control, "Shape3", "StaticText3"), 1, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1, Qt::AlignTop);
    grid->setRowStretch(2, 1);
    AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");

    // Only this box is put back on item 0 by the resets. KeyS and KeyF6 stay null here, so the key
    // handler swallows S and F6.
    Combos = {ComboBox1};
    Controls.Show = [this](const ImmoChange& c) { ShowAnswer(c); };
    // The routine number is the combo index plus one, so the first item sends 1. With no item
    // chosen (index -1), nothing is left.
    connect(Button3, &QPushButton::clicked, this, [this] {
        if (ComboBox1->currentIndex() >= 0)
            Controls.Commands.Set(&APS61Commands::ImmoCommand, ComboBox1->currentIndex() + 1);
    });
    // Fault clearing uses the same ImmoCommand field as the routines, with its own constant.
    connect(Button1, &QPushButton::clicked, this,
            [this] { Controls.Commands.Set(&APS61Commands::ImmoCommand, kAPS61ClearFaults); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Controls.Commands.Set(&APS61Commands::ImmoCommand, kAPS61ResetImmobilizer); });
}

TExchangeThread* TAPS61::MakeExchangeThread(DiagnosisSession& session) {
    return new APS61_Thread(session, Controls);
}

// The status-block grid is the only fault grid this window clears.
void TAPS61::ClearFaultGrids() {
    ClearGrid(StringGrid2);
}

}  // namespace karvel
