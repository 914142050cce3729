/*
 * Builds and drives the airbag window, with three tabs: parameters with a system diagram and a
 * guarded output group, faults, and passport. The constructor builds the layout and then sets the
 * start state, which FormShow sets again at every showing. Buttons and plain keys only store
 * command numbers in Commands. ShowAnswer reads a snapshot of the decoded value texts and paints
 * the tab shown. The row the output keys act on is kept only as the bold font of StaticText4 or
 * StaticText3.
 */
#include "karvel/modules/PB.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "karvel/modules/AnswerPB.h"
#include "karvel/modules/PB_Thread.h"
#include "karvel/shell/unitparts.h"
#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"

namespace karvel {

TPBForm* PBForm = nullptr;

namespace {

// A caption of the system's texts with its Windows line breaks as shown here.
QString Lines(const char* text) {
    // For example "Система заблокирована\r\n(…)" becomes two lines split at a bare "\n".
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The 17 rows of StringGrid4; ShowAnswer fills rows 0–2 from entries 0–2, rows 3–14 from entries
// 4–15, row 15 from entry 22 and row 16 from entry 28.
const std::vector<std::string> kParamTitles = {
    " Количество постоянных ошибок",
    " Количество временных ошибок",
    " Включение сигнала диагностики после удара",
    " Конфигурация БУ",
    " Сигнал диагностики",
    " Количество ударов",
    " Запуск всех запалов",
    " Запуск РБ пассажира",
    " Запуск РБ водителя",
    " Запуск ПБ водителя",
    " Запуск ПБ пассажира",
    " Диагностика",
    " Подтверждение удара",
    " Отсутствие страхующей функции",
    " Количество перезагрузок счетчиков неисправностей",
    " Текущее состояние ПБ пассажира",
    " Конфигурация ключа зажигания",
};

// The 19 rows of StringGrid2, filled from entries 29 to 47.
const std::vector<std::string> kPassportTitles = {
    " Обозначение БУ (VIN)",
    " Номер поставщика",
    " Код поставщика",
    " Номер аппаратного обеспечения",
    " Индекс PCBA",
    " Версия программного обеспечения",
    " Номер индекса",
    " Номер версии",
    " Номер калибровки перед производством",
    " Тип автомобиля",
    " Имеющиеся входы/выходы",
    " Версия аппаратного обеспечения БУ",
    " Интегрированная страхующая функция",
    " Дата изготовления",
    " Индивидуальный номер",
    " Контрольная сумма ROM",
    " Полная КС защищенной зоны EEPROM",
    " КС защ. зоны EEPROM c параметрами столкновения",
    " Номер версии EEPROM",
};
// The 3 rows of StringGrid3, filled from entries 48 to 50, which ends the 22 passport entries at
// kLastPassportEntry.
const std::vector<std::string> kVehicleTitles = {
    " Дата изготовления (дд, мм, гг)",
    " Дата техобслуживания (дд, мм, гг)",
    " Идентификационный номер",
};
// Entries of the passport (StringGrid2 rows 0 to 18, then StringGrid3 rows 0 to 2).
constexpr int kFirstPassportEntry = 29, kLastPassportEntry = 50;

// Red marks the joining lines, switched-off equipment and the warning; green marks equipment that
// is not switched off.
const QColor kRed(255, 0, 0), kGreen(0, 128, 0);

QLabel* Named(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

void SetTextColor(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    // A disabled label stays grey: only the enabled look takes the colour.
    p.setColor(QPalette::Active, QPalette::WindowText, c);
    p.setColor(QPalette::Inactive, QPalette::WindowText, c);
    l->setPalette(p);
}

// Besides the look, the bold font of StaticText3 and StaticText4 is the only record of the
// selected output row, read back by LockRowSelected.
void SetBold(QWidget* w, bool bold) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

// The system diagram: the four pieces of equipment on the left, the system
// lock (Label7) and the passenger airbag switch (Label8) on the right, and the
// red lines that join what they switch off. Lines run from the equipment
// labels to the middle (Shape6, Shape7 from the passenger's; Shape9, Shape13
// from the driver's straight to Label7), up to the driver's belt line
// (Shape11, Shape12) or across to Label8 (Shape10, Shape14).
class Diagram : public QWidget {
public:
    explicit Diagram(TPBForm* f, QWidget* parent) : QWidget(parent), f_(f) {}
    // Reads the labels' current geometry, so the lines follow wherever the grid has put them. xs
    // is 4 px right of the widest equipment label, xe is 4 px left of the nearer of Label7 and
    // Label8, and mx is their midpoint; lines are t = 3 px thick. With xs 200 and xe 400, mx is
    // 300: Shape9 spans 200–400 at Label3's middle and Shape6 spans 200–300 at Label4's. A
    // vertical line runs t/2 = 1 px past its lower end so that it meets the horizontal line there.
    void Place() {
        const auto mid = [](const QLabel* l) { return l->geometry().center().y(); };
        const QLabel* left[] = {f_->Label3, f_->Label5, f_->Label4, f_->Label6};
        int xs = 0;
        for (const QLabel* l : left) xs = std::max(xs, l->geometry().right() + 4);
        const int xe = std::min(f_->Label7->geometry().left(), f_->Label8->geometry().left()) - 4;
        const int mx = (xs + xe) / 2, t = 3;
        const int y3 = mid(f_->Label3), y5 = mid(f_->Label5), y4 = mid(f_->Label4), y6 = mid(f_->Label6);
        const auto across = [t](QFrame* s, int x0, int x1, int y) { s->setGeometry(x0, y - t / 2, x1 - x0, t); };
        const auto down = [t](QFrame* s, int x, int y0, int y1) { s->setGeometry(x - t / 2, y0, t, y1 - y0 + t / 2); };
        across(f_->Shape9, xs, xe, y3);
        across(f_->Shape13, xs, xe, y5);
        across(f_->Shape6, xs, mx, y4);
        across(f_->Shape7, xs, mx, y6);
        // The rows run Label3, Label5, Label4, Label6 from the top, so y5 < y4 < y6 and both
        // vertical heights are positive.
        down(f_->Shape12, mx, y5, y4);
        down(f_->Shape11, mx, y4, y6);
        across(f_->Shape10, mx, xe, y4);
        across(f_->Shape14, mx, xe, y6);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        Place();
    }

private:
    TPBForm* f_;
};

}  // namespace

// BuildLayout must run before FormCreate, since FormCreate disables and restyles controls that
// BuildLayout creates.
TPBForm::TPBForm(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Подушки безопасности"), PBSetup(), [] {
          UnitFormSetup f;
          f.RecoveryBar = true;
          return f;
      }(), parent),
      ValueTexts(kPBValueCount) {
    setObjectName("PBForm");
    BuildLayout();
    FormCreate();
}

void TPBForm::BuildLayout() {
    // Tab 0 "Параметры".
    {
        auto* inner = new QWidget;
        auto* g = new QGridLayout(inner);
        auto* left = new QVBoxLayout;
        StringGrid4 = AddGroup(left, QStringLiteral("  Параметры СНПБ"),
                               ValueGrid(*this, "StringGrid4", kParamTitles, 350, 100, 22, inner));
        left->addStretch(1);
        g->addLayout(left, 0, 0);

        auto* right = new QVBoxLayout;
        // The panels show entries 24, 25, 23 and 26 in this order, as mapped in ShowAnswer.
        right->addLayout(ValuePanels(*this,
                                     {QStringLiteral("Сопротивление РБ водителя, Ом"),
                                      QStringLiteral("Сопротивление ПБ водителя, Ом"),
                                      QStringLiteral("Сопротивление РБ пассажира, Ом"),
                                      QStringLiteral("Сопротивление ПБ пассажира, Ом")},
                                     {&Parametr1, &Parametr2, &Parametr3, &Parametr4}, inner));

        // The diagram's own grid places the six labels; the eight shapes are children outside that
        // grid, positioned only by Diagram::Place on each resize.
        auto* diagram = AddGroup(right, QStringLiteral("  Конфигурация системы"), new Diagram(this, inner));
        diagram->setObjectName("Diagram");
        auto* dg = new QGridLayout(diagram);
        dg->setHorizontalSpacing(0);
        Label3 = Named("Label3", QStringLiteral("Подушка безопасности водителя"), diagram);
        Label5 = Named("Label5", QStringLiteral("Ремень безопасности водителя"), diagram);
        Label4 = Named("Label4", QStringLiteral("Подушка безопасности пассажира"), diagram);
        Label6 = Named("Label6", QStringLiteral("Ремень безопасности пассажира"), diagram);
        Label7 = Named("Label7", Lines("Система заблокирована\r\n(СНПБ полностью выключена) "), diagram);
        Label8 = Named("Label8", QStringLiteral("ПБ пассажира отключена"), diagram);
        QLabel* equipment[] = {Label3, Label5, Label4, Label6};
        for (int r = 0; r < 4; ++r) dg->addWidget(equipment[r], r, 0);
        // The empty middle column keeps at least 60 px between the equipment labels and the two
        // switch boxes, where the lines run.
        dg->setColumnMinimumWidth(1, 60);
        for (QLabel* l : {Label7, Label8}) {
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
            l->setAlignment(Qt::AlignCenter);
        }
        // Label7 spans the two driver rows and Label8 the two passenger rows, so each box sits
        // level with what it switches off.
        dg->addWidget(Label7, 0, 2, 2, 1);
        dg->addWidget(Label8, 2, 2, 2, 1);
        // Every diagram label starts grey until an answer enables the fitted ones.
        for (QLabel* l : {Label3, Label4, Label5, Label6, Label7, Label8}) l->setEnabled(false);
        const struct {
            QFrame*& shape;
            const char* name;
        } shapes[] = {{Shape6, "Shape6"},   {Shape7, "Shape7"},   {Shape9, "Shape9"},   {Shape10, "Shape10"},
                      {Shape11, "Shape11"}, {Shape12, "Shape12"}, {Shape13, "Shape13"}, {Shape14, "Shape14"}};
        // Each shape is a plain frame filled red through its Window colour and hidden until
        // ShowAnswer shows it.
        for (const auto& s : shapes) {
            s.shape = new QFrame(diagram);
            s.shape->setObjectName(s.name);
            s.shape->setAutoFillBackground(true);
            QPalette p = s.shape->palette();
            p.setColor(QPalette::Window, kRed);
            s.shape->setPalette(p);
            s.shape->hide();
        }

        // The output group: the guard box in its header.
        auto* header = HeaderStrip(QStringLiteral("  Управление СНПБ"), inner);
        auto* hl = new QHBoxLayout(header);
        hl->setContentsMargins(0, 0, 4, 0);
        hl->addStretch(1);
        CheckBox1 = new QCheckBox(header);
        CheckBox1->setObjectName("CheckBox1");
        hl->addWidget(CheckBox1);
        right->addWidget(header);
        Label1 = Named("Label1", QStringLiteral("Внимание!"), inner);
        SetBold(Label1, true);
        Label2 = Named("Label2",
                       Lines("Отключение подушек безопасности снижает Вашу безопасность при столкновении. \r\n"
                             "Эту процедуру Вы выполняете на свой страх и риск. \r\n"
                             "Разработчики программы не несут ответственности за возможные последствия."),
                       inner);
        for (QLabel* l : {Label1, Label2}) SetTextColor(l, kRed);
        Label2->setWordWrap(true);
        right->addWidget(Label1);
        right->addWidget(Label2);
        auto* rows = new QGridLayout;
        StaticText4 = Named("StaticText4", QStringLiteral("Блокировка СНПБ"), inner);
        StaticText3 = Named("StaticText3", QStringLiteral("ПБ пассажира"), inner);
        // Each caption turns bold while its row is the selected one.
        for (QLabel* l : {StaticText3, StaticText4}) {
            l->setFocusPolicy(Qt::ClickFocus);
            KeepBoldWidth(l);
        }
        Edit1 = new QLineEdit(inner);
        Edit1->setObjectName("Edit1");
        Edit2 = new QLineEdit(inner);
        Edit2->setObjectName("Edit2");
        // Read-only: ShowAnswer writes the lock state into Edit1 and the passenger airbag state
        // into Edit2.
        for (QLineEdit* e : {Edit1, Edit2}) e->setReadOnly(true);
        Button4 = NamedButton("Button4", QStringLiteral("Выключить"), inner);
        Button3 = NamedButton("Button3", QStringLiteral("Включить"), inner);
        Button6 = NamedButton("Button6", QStringLiteral("Выключить"), inner);
        Button5 = NamedButton("Button5", QStringLiteral("Включить"), inner);
        // Row 0 is the lock row, with Button4 giving command 2 and Button3 giving 1; row 1 is the
        // passenger row, with Button6 giving 4 and Button5 giving 3.
        rows->addWidget(StaticText4, 0, 0);
        rows->addWidget(Edit1, 0, 1);
        rows->addWidget(Button4, 0, 2);
        rows->addWidget(Button3, 0, 3);
        rows->addWidget(StaticText3, 1, 0);
        rows->addWidget(Edit2, 1, 1);
        rows->addWidget(Button6, 1, 2);
        rows->addWidget(Button5, 1, 3);
        right->addLayout(rows);
        right->addStretch(1);
        g->addLayout(right, 0, 1);
        g->setColumnStretch(0, 1);
        g->setColumnStretch(1, 1);
        ScrollBox1 = AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");
    }

    // Tab 1 "Ошибки".
    {
        const FaultPage f = MakeFaultPage(*this, QStringLiteral("  Ошибки блока управления ПБ"),
                                          QStringLiteral("Сброс ошибок"), QStringLiteral("Сброс контроллера"));
        StringGrid1 = f.Grid;
        Button1 = f.Button1;
        Button2 = f.Button2;
        ScrollBox2 = AddTab(QStringLiteral("Ошибки"), f.Inner, "TabSheet2", "ScrollBox2");
    }

    // Tab 2 "Паспорт".
    {
        // The vehicle's data beside the passport, so that every row of both
        // is in sight on a wide screen of little height.
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* passport = new QVBoxLayout;
        StringGrid2 = AddGroup(passport, QStringLiteral("  Паспорт блока управления"),
                               ValueGrid(*this, "StringGrid2", kPassportTitles, 350, 100, 22, inner));
        passport->addStretch(1);
        h->addLayout(passport, 1);
        auto* vehicle = new QVBoxLayout;
        StringGrid3 = AddGroup(vehicle, QStringLiteral("  Данные автомобиля"),
                               ValueGrid(*this, "StringGrid3", kVehicleTitles, 350, 100, 22, inner));
        vehicle->addStretch(1);
        h->addLayout(vehicle, 1);
        ScrollBox3 = AddTab(QStringLiteral("Паспорт"), inner, "TabSheet3", "ScrollBox3");
    }

    // toggled also fires on programmatic changes, including F5's toggle() and setChecked.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    // Commands 1 and 2 belong to the lock row, 3 and 4 to the passenger row; OutputButton selects
    // the row from that.
    connect(Button3, &QPushButton::clicked, this, [this] { OutputButton(1); });
    connect(Button4, &QPushButton::clicked, this, [this] { OutputButton(2); });
    connect(Button5, &QPushButton::clicked, this, [this] { OutputButton(3); });
    connect(Button6, &QPushButton::clicked, this, [this] { OutputButton(4); });
    // The fault tab's buttons store FaultCommand 1 to reset faults and 2 to reset the controller.
    connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&PBCommands::FaultCommand, 1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&PBCommands::FaultCommand, 2); });
}

// The same start state as FormShow: output controls unusable and the lock row selected.
void TPBForm::FormCreate() {
    EnableOutputs(false);
    SelectRow(true);
}

TExchangeThread* TPBForm::MakeExchangeThread(DiagnosisSession& session) {
    return new PBThread(session, this);
}

// ---- show and start ----------------------------------------------------------------------

void TPBForm::FormShow() {
    // The base step runs first, then the title rows are redrawn, the fault grid is emptied and
    // stored commands are dropped.
    TDiagnosisForm::FormShow();
    ShowTitleRows(StringGrid4, kParamTitles);
    ShowTitleRows(StringGrid2, kPassportTitles);
    ShowTitleRows(StringGrid3, kVehicleTitles);
    ClearGrid(StringGrid1);
    Commands.Reset();
    // The guard box starts unticked at every showing, the output controls
    // unusable, the lock row selected.
    const QSignalBlocker quiet(CheckBox1);
    CheckBox1->setChecked(false);
    EnableOutputs(false);
    SelectRow(true);
}

void TPBForm::FormClose() {
    // The recovery bar is hidden only when it exists.
    if (RecoveryBar) RecoveryBar->hide();
}

void TPBForm::StartResets() {
    // Nothing pressed before the start is sent by the new diagnosis, and no
    // passport of an earlier one stays on show.
    Commands.Reset();
    // Entries 29 to 50 cover all 22 passport and vehicle rows.
    for (int e = kFirstPassportEntry; e <= kLastPassportEntry; ++e) ValueTexts.Set(e, "");
    ShowTitleRows(StringGrid2, kPassportTitles);
    ShowTitleRows(StringGrid3, kVehicleTitles);
}

// ---- output group ---------------------------------------------------------------------------

void TPBForm::EnableOutputs(bool on) {
    // CheckBox1 itself is left out, so the guard box stays usable. Disabled, Label1 and Label2
    // lose their red, because SetTextColor sets only the enabled colour groups.
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label2, StaticText3, StaticText4, Edit1, Edit2, Button3,
                                                      Button4, Button5, Button6})
        w->setEnabled(on);
}

void TPBForm::CheckBox1Click() {
    EnableOutputs(CheckBox1->isChecked());
}

void TPBForm::SelectRow(bool lockRow) {
    // Exactly one of the two captions is bold after every call.
    SetBold(StaticText4, lockRow);
    SetBold(StaticText3, !lockRow);
}

bool TPBForm::LockRowSelected() const {
    return StaticText4->font().bold();
}

void TPBForm::OutputButton(int command) {
    Commands.Set(&PBCommands::OutputCommand, command);
    // For example command 3 (Button5) gives 3 <= 2 false, so the passenger row becomes selected.
    SelectRow(command <= 2);
}

// ---- decoder's steps --------------------------------------------------------------------------

void TPBForm::ShowAnswer() {
    // at() yields an empty text for an entry outside the snapshot, so each "да" test below is then
    // false.
    const std::vector<std::string> v = ValueTexts.Snapshot();
    const auto at = [&v](int e) { return e >= 0 && e < int(v.size()) ? v[size_t(e)] : std::string(); };
    const int tab = VisibleTab();
    // Tab 1 is painted by ShowFaults; tabs other than 0 and 2 get nothing here.
    if (tab == 0) {
        // Rows 0 to 16: entries 0 to 2, 4 to 15, 22 and 28; the resistances.
        ShowValueSlots(v, {{StringGrid4, 0, 0, 3}, {StringGrid4, 3, 4, 12}, {StringGrid4, 15, 22, 1}, {StringGrid4, 16, 28, 1}},
                       {{Parametr1, 24}, {Parametr2, 25}, {Parametr3, 23}, {Parametr4, 26}});
        // Fitted equipment.
        Label6->setEnabled(at(16) == "да");
        Label5->setEnabled(at(17) == "да");
        Label3->setEnabled(at(18) == "да");
        Label4->setEnabled(at(19) == "да");
        // The lock and the passenger airbag switch.
        const bool locked = at(3) == "да", passengerOff = at(21) == "да";
        // When locked, the lines join all four equipment labels to Label7: the passenger ones
        // through the middle and up Shape11 and Shape12. The passenger switch lines are hidden,
        // whatever entry 21 says.
        if (locked) {
            for (QFrame* s : {Shape11, Shape12, Shape7, Shape6, Shape9, Shape13}) s->show();
            for (QFrame* s : {Shape10, Shape14}) s->hide();
            for (QLabel* l : {Label3, Label4, Label5, Label6}) SetTextColor(l, kRed);
            Label7->setEnabled(true);
            Label8->setEnabled(false);
            Edit1->setText(QStringLiteral("Заблокировано"));
        } else {
            // When unlocked, the driver labels turn green, and the passenger lines to Label8 and
            // the passenger labels' colour follow entry 21 alone.
            for (QFrame* s : {Shape11, Shape12, Shape9, Shape13}) s->hide();
            for (QLabel* l : {Label3, Label5}) SetTextColor(l, kGreen);
            Label7->setEnabled(false);
            Edit1->setText(QStringLiteral("Разблокировано"));
            for (QFrame* s : {Shape10, Shape14, Shape7, Shape6}) s->setVisible(passengerOff);
            for (QLabel* l : {Label4, Label6}) SetTextColor(l, passengerOff ? kRed : kGreen);
            Label8->setEnabled(passengerOff);
        }
        // Edit2 follows entry 21 whether or not the system is locked.
        Edit2->setText(passengerOff ? QStringLiteral("Выключена") : QStringLiteral("Включена"));
    } else if (tab == 2) {
        // StringGrid2 rows 0–18 take entries 29–47, and StringGrid3 rows 0–2 take entries 48–50.
        ShowValueSlots(v, {{StringGrid2, 0, kFirstPassportEntry, 19}, {StringGrid3, 0, 48, 3}});
    }
}

void TPBForm::ShowFaults(const std::vector<FaultLine>& lines) {
    ShowFaultLines(StringGrid1, lines);
}

void TPBForm::ClearFaultGrids() {
    ClearGrid(StringGrid1);
}

// ---- keys -------------------------------------------------------------------------------------

bool TPBForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // Any Shift, Ctrl or Alt sends the key straight to the base handling.
    const bool plain = !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (!plain) return TDiagnosisForm::FormKeyDown(key, modifiers);
    // F5 toggles the guard box on any tab; the toggled connection then enables or disables the
    // outputs.
    if (key == Qt::Key_F5) {
        CheckBox1->toggle();
        return true;
    }
    // Space, D and S act only on tab 0 with the guard box ticked; otherwise they fall through to
    // the base handling.
    if (VisibleTab() == 0 && CheckBox1->isChecked()) {
        const bool lock = LockRowSelected();
        switch (key) {
        case Qt::Key_Space:
            SelectRow(!lock);
            return true;
        case Qt::Key_D:
            // D stores the "Включить" command of the selected row (1 for lock, 3 for passenger)
            // without changing the selection.
            Commands.Set(&PBCommands::OutputCommand, lock ? 1 : 3);
            PressButton(lock ? Button3 : Button5);
            return true;
        case Qt::Key_S:
            // S stores the "Выключить" command of the selected row (2 for lock, 4 for passenger).
            Commands.Set(&PBCommands::OutputCommand, lock ? 2 : 4);
            PressButton(lock ? Button4 : Button6);
            return true;
        default:
            break;
        }
    }
    return TDiagnosisForm::FormKeyDown(key, modifiers);
}

void TPBForm::FormKeyUp(int key, Qt::KeyboardModifiers) {
    // Only the release of D or S is handled.
    if (key != Qt::Key_D && key != Qt::Key_S) return;
    const bool focus = VisibleTab() == 0 && CheckBox1->isChecked();
    // Passes the selected row's caption, or null when the output keys do not apply (another tab or
    // the guard box unticked).
    ReleasePressed(!focus ? nullptr : LockRowSelected() ? StaticText4 : StaticText3);
}

}  // namespace karvel
