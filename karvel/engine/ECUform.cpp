/*
 * Builds the engine diagnosis window and keeps its layout. BuildLayout creates a tool bar and six
 * tabs (value list with ADC codes, actuators and an X-Y plot; strip charts; faults; passport;
 * misfire and knock; and a never shown sixth), hides the last two and binds every control to a
 * handler. FormCreate and FitTexts then size the grids, and FormShow resets commands, values,
 * charts and user sets in numbered steps before re-running the choice handlers. The layout
 * (geometry, tab, combo indexes and the user-set texts kept in two hidden labels) is loaded on a
 * non-spontaneous show. It is saved at close, or in the destructor if nothing was written since
 * the last load.
 */
#include "karvel/engine/ECUform.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "karvel/engine/ECUformParts.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/choice.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/fileerror.h"
#include "platform/text/logwriter.h"
#include "platform/ui/charts.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

TECU* ECU = nullptr;

namespace {

using ecuform::U;
using ecuform::kUserListMax;

// TabFocus lets the button take focus by Tab only, not by a click, so clicking it does not take
// the focus from a grid.
QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Every grid has two columns, is read-only, and selects one whole row at a time.
plat::StringGrid* Grid(const char* name, int rows, QWidget* parent) {
    auto* g = new plat::StringGrid(2, rows, parent);
    g->setObjectName(name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setShowGrid(true);
    g->setStyleSheet("QTableWidget { background: rgb(208,208,208); gridline-color: rgb(160,160,160); }");
    return g;
}

QScrollArea* Scroll(const char* name, QWidget* inner, QWidget* parent) {
    auto* s = new QScrollArea(parent);
    s->setObjectName(name);
    // A resizable scroll area makes the inner widget follow the area's width.
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setWidget(inner);
    return s;
}

// The window's actuator controls of one tab: the combo box, the buttons on,
// off, step up, step down, value entry and state, and the state label.
struct ActuatorGroup {
    // The fields are references to the form's own pointer members, so AddActuatorGroup assigns
    // those members directly.
    QComboBox*& combo;
    QPushButton *&on, *&off, *&up, *&down, *&entry, *&state;
    QLabel*& label;
};

// Object names of an actuator group's controls, in the order of ActuatorGroup.
struct ActuatorNames {
    const char *combo, *on, *off, *up, *down, *entry, *state, *label;
};

// Captions of an actuator group that differ between the tabs.
struct ActuatorCaptions {
    QString heading, on, off, entry;
};

// Creates the controls of g and adds them to a column below a heading.
void AddActuatorGroup(QVBoxLayout* column, QWidget* parent, const ActuatorGroup& g, const ActuatorNames& n,
                      const ActuatorCaptions& c) {
    // The order in the column is heading, combo box, a row of the six buttons, and then the label,
    // which starts as "---".
    column->addWidget(TDiagnosisForm::Heading(c.heading, parent));
    g.combo = new QComboBox(parent);
    g.combo->setObjectName(n.combo);
    column->addWidget(g.combo);
    auto* act = new QHBoxLayout;
    g.on = Button(n.on, c.on, parent);
    g.off = Button(n.off, c.off, parent);
    g.up = Button(n.up, QStringLiteral("+"), parent);
    g.down = Button(n.down, QStringLiteral("−"), parent);
    g.entry = Button(n.entry, c.entry, parent);
    g.state = Button(n.state, QStringLiteral("?"), parent);
    g.state->setToolTip(QStringLiteral("Состояние"));
    for (QPushButton* b : {g.on, g.off, g.up, g.down, g.entry, g.state}) act->addWidget(b);
    column->addLayout(act);
    g.label = new QLabel(QStringLiteral("---"), parent);
    g.label->setObjectName(n.label);
    column->addWidget(g.label);
}

// The engine window's frame: four status panels, the recovery bar, the keys
// of its own map.
UnitFormSetup EngineFormSetup() {
    // Only the recovery bar and the page control's name differ from the default setup.
    UnitFormSetup f;
    f.RecoveryBar = true;
    f.PageControlName = "PageControl2";
    return f;
}

}  // namespace

// ---- creation ------------------------------------------------------------------------

TECU::TECU(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Диагностика ЭБУ"),
                     EngineDiagnosisSetup([] { return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0; }),
                     EngineFormSetup(), parent),
      Tables(EngineTables()) {
    setObjectName("ECU");
    // The values are reset before the controls exist; FormCreate must follow BuildLayout because
    // it sizes grids that BuildLayout creates.
    Tables.ResetValues();
    BuildLayout();
    FormCreate();
}

TECU::~TECU() {
    // At the end of the run no box can be answered any more: standard error says it.
    int err = 0;
    // layoutWritten_ is true after any SaveLayout call since the last load, so a close that
    // already tried to save is not repeated here, and a failure goes to standard error only.
    if (!layoutWritten_ && SaveLayout(&err) != plat::FileSaveStatus::Ok) LayoutNotSavedLine(err);
}

void TECU::LayoutNotSavedLine(int err) const {
    std::fprintf(stderr, "karvel: %s не сохранён: %s\n", LayoutFileName.c_str(), plat::FileErrorText(err, true).c_str());
}

int TECU::EcuType() const {
    // Gives 0 while no choice box exists.
    return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0;
}

int TECU::ShownTab() const {
    // QTabWidget gives −1 while it has no tabs.
    return PageControl2->currentIndex();
}

void TECU::BuildLayout() {
    // The page control is the base's own one, named PageControl2 through EngineFormSetup.
    PageControl2 = PageControl;
    // The strips of the chart tab; their pause, wider and narrower buttons go
    // on the tool bar.
    ScrollBox3 = new plat::StripView(kChartSlots);
    // The strip view is made before the tool bar because its pause, wider and narrower buttons are
    // added there.
    ScrollBox3->setObjectName("ScrollBox3");
    SpeedButton4 = ScrollBox3->PauseButton();
    SpeedButton5 = ScrollBox3->WiderButton();
    SpeedButton6 = ScrollBox3->NarrowerButton();

    // Tool bar.
    SpeedButton7 = plat::TextToolButton("SpeedButton7", QStringLiteral("Индикация допусков"), ToolBar1);
    SpeedButton7->setCheckable(true);
    // ComboList9 and ComboList10 stay hidden; they only carry the user-set texts that LoadLayout,
    // SaveLayout and FormShow read and write.
    ComboList9 = new QLabel(ToolBar1);
    ComboList9->setObjectName("ComboList9");
    ComboList9->hide();
    ComboList10 = new QLabel(ToolBar1);
    ComboList10->setObjectName("ComboList10");
    ComboList10->hide();
    for (QToolButton* b : {SpeedButton7, SpeedButton4, SpeedButton6, SpeedButton5}) AddToolWidget(b);
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });

    // A tab whose page holds the tab's controls in a scroll box.
    const auto addSheet = [this](QWidget*& sheet, const char* sheetName, QScrollArea*& box, const char* boxName,
                                 QWidget* inner, const QString& title) {
        box = AddTab(title, inner, sheetName, boxName);
        // The sheet is the page AddTab has just appended, which is the last index.
        sheet = PageControl2->widget(PageControl2->count() - 1);
    };
    // The groups hold references to still-null members; AddActuatorGroup fills them in, and the
    // connect loop at the end reads them through the same references.
    const ActuatorGroup listActuators{ComboBox1, Button1, Button11, BitBtn1, BitBtn2, BitBtn3, BitBtn7, Label3};
    const ActuatorGroup chartActuators{ComboBox6, Button14, Button13, BitBtn6, BitBtn5, BitBtn4, BitBtn8, Label4};

    // Tab 0: parameter list, ADC codes, actuators, X-Y plot.
    {
        auto* inner = new QWidget;
        auto* g = new QGridLayout(inner);
        // The parameter list, what the user watches, has the whole height of
        // the page; so have the ADC codes with the actuators under them. The
        // X-Y plot goes under the choice of parameters, whose list scrolls.
        auto* listCol = new QVBoxLayout;
        listCol->addWidget(Heading(QStringLiteral("  Параметры ЭБУ"), inner));
        StringGrid1 = Grid("StringGrid1", 0, inner);
        listCol->addWidget(StringGrid1, 1);
        listCol->addStretch(0);   // the room of the list while it is hidden (no parameter chosen)
        g->addLayout(listCol, 0, 0, 2, 1);

        auto* setCol = new QVBoxLayout;
        setCol->addWidget(Heading(QStringLiteral("Выбор отображаемых параметров"), inner));
        ComboBox4 = new QComboBox(inner);
        ComboBox4->setObjectName("ComboBox4");
        // Nine numbered sets plus the user set make ten items, so index 9 is the user set;
        // ComboBox5 is built the same way.
        for (int i = 1; i <= 9; ++i) ComboBox4->addItem(QStringLiteral("Набор параметров %1").arg(i));
        ComboBox4->addItem(QStringLiteral("Пользовательский"));
        setCol->addWidget(ComboBox4);
        CheckParamList = new QListWidget(inner);
        CheckParamList->setObjectName("CheckParamList");
        setCol->addWidget(CheckParamList, 1);
        auto* selRow = new QHBoxLayout;
        Button6 = Button("Button6", QStringLiteral("Выбрать ВСЕ"), inner);
        Button7 = Button("Button7", QStringLiteral("Убрать ВСЕ"), inner);
        selRow->addWidget(Button6);
        selRow->addWidget(Button7);
        setCol->addLayout(selRow);
        setCol->addWidget(Heading(QStringLiteral("  График y=F(x)"), inner));
        auto* xyText = new QLabel(QStringLiteral("Построение графика зависимости одного параметра от другого."), inner);
        xyText->setWordWrap(true);
        setCol->addWidget(xyText);
        // Each axis's parameter under its caption: the names have the
        // column's width, as in the list above.
        setCol->addWidget(new QLabel(QStringLiteral("По вертикали"), inner));
        ComboBox2 = new QComboBox(inner);
        ComboBox2->setObjectName("ComboBox2");
        setCol->addWidget(ComboBox2);
        setCol->addWidget(new QLabel(QStringLiteral("По горизонтали"), inner));
        ComboBox3 = new QComboBox(inner);
        ComboBox3->setObjectName("ComboBox3");
        setCol->addWidget(ComboBox3);
        for (QComboBox* box : {ComboBox2, ComboBox3})
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        Chart1 = new plat::XYPlot(inner);
        Chart1->setObjectName("Chart1");
        Chart1->setMinimumHeight(Scaled(150));
        setCol->addWidget(Chart1, 1);
        g->addLayout(setCol, 0, 1, 2, 1);

        auto* right = new QVBoxLayout;
        right->addWidget(Heading(QStringLiteral("  Коды АЦП"), inner));
        StringGrid2 = Grid("StringGrid2", 0, inner);
        right->addWidget(StringGrid2);
        AddActuatorGroup(right, inner, listActuators,
                         {"ComboBox1", "Button1", "Button11", "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn7", "Label3"},
                         {QStringLiteral("  Управление ИМ"), QStringLiteral("&Включить"),
                          QStringLiteral("В&ыключить"), QStringLiteral("Ввод значения")});
        right->addStretch(1);
        // Like the other two columns, it spans both grid rows 0 and 1.
        g->addLayout(right, 0, 2, 2, 1);
        // The parameter names are the longest texts: their column gets the most
        // room; the choice of the set with the plot a share of what is left.
        g->setColumnStretch(0, 4);
        g->setColumnStretch(1, 2);
        g->setColumnStretch(2, 3);

        addSheet(TabSheet1, "TabSheet1", ScrollBox1, "ScrollBox1", inner, QStringLiteral("Переменные (список)"));
    }

    // Tab 1: eight strip charts.
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        for (int n = 0; n < kChartSlots; ++n) {
            // The per-strip widgets come from the strip view and go into the arrays under the same
            // index n.
            Panel[size_t(n)] = ScrollBox3->Panel(n);
            Parametr[size_t(n)] = ScrollBox3->Value(n);
            ParText[size_t(n)] = ScrollBox3->Caption(n);
            Graph[size_t(n)] = ScrollBox3->Chart(n);
        }
        // The strip view reports a 0-based strip, and ZoomChart is given it 1-based.
        connect(ScrollBox3, &plat::StripView::StripDoubleClicked, this, [this](int k) { ZoomChart(k + 1); });
        ScrollBox3->installEventFilter(this);
        h->addWidget(ScrollBox3, 1);

        auto* right = new QWidget(inner);
        // The right column keeps at least 300 pixels next to the strips.
        right->setMinimumWidth(300);
        auto* rv = new QVBoxLayout(right);
        rv->setContentsMargins(0, 0, 0, 0);
        rv->addWidget(Heading(QStringLiteral("Выбор отображаемых параметров"), right));
        ComboBox5 = new QComboBox(right);
        ComboBox5->setObjectName("ComboBox5");
        for (int i = 1; i <= 9; ++i) ComboBox5->addItem(QStringLiteral("Набор параметров %1").arg(i));
        ComboBox5->addItem(QStringLiteral("Пользовательский "));
        rv->addWidget(ComboBox5);
        CheckParamList1 = new QListWidget(right);
        CheckParamList1->setObjectName("CheckParamList1");
        rv->addWidget(CheckParamList1, 1);
        Button10 = Button("Button10", QStringLiteral("Убрать ВСЕ"), right);
        rv->addWidget(Button10);
        AddActuatorGroup(rv, right, chartActuators,
                         {"ComboBox6", "Button14", "Button13", "BitBtn6", "BitBtn5", "BitBtn4", "BitBtn8", "Label4"},
                         {QStringLiteral(" Управление ИМ"), QStringLiteral("&Вкл."), QStringLiteral("В&ыкл."),
                          QStringLiteral("Ввод")});
        h->addWidget(right);

        addSheet(TabSheet2, "TabSheet2", ScrollBox2, "ScrollBox2", inner, QStringLiteral("Параметры (график)"));
    }

    // Tab 2: fault codes.
    {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->addWidget(Heading(QStringLiteral("  Ошибки ЭБУ"), inner));
        // The fault grid starts with one row, matching SetRowCount(1) in FormCreate.
        StringGrid3 = Grid("StringGrid3", 1, inner);
        v->addWidget(StringGrid3, 1);
        auto* row = new QHBoxLayout;
        Button2 = Button("Button2", QStringLiteral("Сброс ошибок ЭБУ"), inner);
        Button8 = Button("Button8", QStringLiteral("Сброс всех ошибок"), inner);
        Button12 = Button("Button12", QStringLiteral("Сброс контроллера"), inner);
        Button4 = Button("Button4", QStringLiteral("Сброс ЭБУ с инициализацией"), inner);
        for (QPushButton* b : {Button2, Button8, Button12, Button4}) row->addWidget(b);
        row->addStretch(1);
        v->addLayout(row);
        addSheet(TabSheet3, "TabSheet3", ScrollBox4, "ScrollBox4", inner, QStringLiteral("Ошибки"));
    }

    // Tab 3: identification.
    {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->addWidget(Heading(QStringLiteral("  Паспорт ЭБУ"), inner));
        // The passport grids have 8, 3 and 13 rows; FormShow writes "---" into the value column of
        // the first two.
        StringGrid4 = Grid("StringGrid4", 8, inner);
        v->addWidget(StringGrid4);
        StaticText11 = Heading(QStringLiteral("  Паспорт автомобиля"), inner);
        StaticText11->setObjectName("StaticText11");
        v->addWidget(StaticText11);
        Shape9 = new QFrame(inner);
        Shape9->setObjectName("Shape9");
        Shape9->setFrameShape(QFrame::HLine);
        v->addWidget(Shape9);
        StringGrid5 = Grid("StringGrid5", 3, inner);
        v->addWidget(StringGrid5);
        StaticText12 = Heading(QStringLiteral("  Комплектация"), inner);
        StaticText12->setObjectName("StaticText12");
        v->addWidget(StaticText12);
        Shape10 = new QFrame(inner);
        Shape10->setObjectName("Shape10");
        Shape10->setFrameShape(QFrame::HLine);
        v->addWidget(Shape10);
        StringGrid9 = Grid("StringGrid9", 13, inner);
        v->addWidget(StringGrid9, 1);
        addSheet(TabSheet4, "TabSheet4", ScrollBox5, "ScrollBox5", inner, QStringLiteral("Паспорт"));
    }

    // Tab 4: misfire and knock.
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* a = new QVBoxLayout;
        a->addWidget(Heading(QStringLiteral(" Пропуски воспламенения"), inner));
        StringGrid6 = Grid("StringGrid6", 0, inner);
        a->addWidget(StringGrid6, 1);
        h->addLayout(a, 1);
        auto* b = new QVBoxLayout;
        StaticText15 = Heading(QStringLiteral(" Параметры детонации"), inner);
        StaticText15->setObjectName("StaticText15");
        b->addWidget(StaticText15);
        StringGrid7 = Grid("StringGrid7", 0, inner);
        b->addWidget(StringGrid7, 1);
        h->addLayout(b, 1);
        addSheet(TabSheet5, "TabSheet5", ScrollBox6, "ScrollBox6", inner, QStringLiteral("Доп. параметры"));
    }

    // Tab 5: never shown.
    TabSheet6 = new QWidget;
    TabSheet6->setObjectName("TabSheet6");
    {
        auto* l = new QVBoxLayout(TabSheet6);
        ScrollBox7 = Scroll("ScrollBox7", new QWidget, TabSheet6);
        l->addWidget(ScrollBox7);
    }
    PageControl2->addTab(TabSheet6, QStringLiteral("Парам.Экспл."));
    // Hiding tab 4 makes LoadLayout reject a saved index of 4, so only tabs 0 to 3 can be
    // restored.
    PageControl2->setTabVisible(4, false);
    PageControl2->setTabVisible(5, false);

    // Bindings.
    connect(PageControl2, &QTabWidget::currentChanged, this, [this] { TabChanged(); });
    // activated fires on user choices only, so the setCurrentIndex calls of LoadLayout do not run
    // these handlers; FormShow calls them itself.
    connect(ComboBox4, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowListSet(); });
    connect(ComboBox5, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowGraphSet(); });
    connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this, [this] { SelectListActuator(); });
    connect(ComboBox6, QOverload<int>::of(&QComboBox::activated), this, [this] { SelectGraphActuator(); });
    connect(ComboBox2, QOverload<int>::of(&QComboBox::activated), this, [this] { SetPlotYAxis(); });
    connect(ComboBox3, QOverload<int>::of(&QComboBox::activated), this, [this] { SetPlotXAxis(); });
    // updatingLists_ keeps check-state changes made by the program from counting as edits of a
    // set.
    connect(CheckParamList, &QListWidget::itemChanged, this, [this] {
        if (!updatingLists_) ListSetEdit();
    });
    connect(CheckParamList1, &QListWidget::itemChanged, this, [this] {
        if (!updatingLists_) ChartSetEdit();
    });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    // The four fault buttons send 1 to 4 in the order they appear on the tab.
    connect(Button2, &QPushButton::clicked, this, [this] { FaultButton(1); });
    connect(Button8, &QPushButton::clicked, this, [this] { FaultButton(2); });
    connect(Button12, &QPushButton::clicked, this, [this] { FaultButton(3); });
    connect(Button4, &QPushButton::clicked, this, [this] { FaultButton(4); });
    // One loop binds both groups; chart picks the chart tab's group and is passed on to each
    // handler.
    for (const bool chart : {false, true}) {
        const ActuatorGroup& a = chart ? chartActuators : listActuators;
        connect(a.on, &QPushButton::clicked, this, [this, chart] { ActuatorOn(chart); });
        connect(a.off, &QPushButton::clicked, this, [this, chart] { ActuatorOff(chart); });
        connect(a.up, &QPushButton::clicked, this, [this, chart] { ActuatorStep(chart, 1); });
        connect(a.down, &QPushButton::clicked, this, [this, chart] { ActuatorStep(chart, -1); });
        connect(a.entry, &QPushButton::clicked, this, [this, chart] { ActuatorValueEntry(chart); });
        connect(a.state, &QPushButton::clicked, this, [this, chart] { ActuatorState(chart); });
    }
}

void TECU::FormCreate() {
    const auto scaled = [this](int v) { return Scaled(v); };
    // The widths are scaled from design values, e.g. the list's name column from 350.
    StringGrid1->SetRowCount(0);
    StringGrid1->SetColWidth(0, scaled(350));
    StringGrid1->SetColWidth(1, scaled(70));
    StringGrid1->SetDefaultRowHeight(scaled(22));
    StringGrid2->SetRowCount(0);
    StringGrid2->SetColWidth(0, scaled(216));
    StringGrid2->SetColWidth(1, scaled(70));
    StringGrid2->SetDefaultRowHeight(scaled(22));
    StringGrid3->SetRowCount(1);
    StringGrid3->SetColWidth(0, scaled(70));
    StringGrid3->SetColWidth(1, scaled(510));
    StringGrid3->SetDefaultRowHeight(scaled(22));
    for (plat::StringGrid* g : {StringGrid4, StringGrid5}) {
        g->SetColWidth(0, scaled(300));
        g->SetColWidth(1, scaled(150));
        g->SetDefaultRowHeight(scaled(22));
    }
    for (plat::StringGrid* g : {StringGrid6, StringGrid7}) {
        g->SetRowCount(0);
        g->SetColWidth(0, scaled(390));
        g->SetColWidth(1, scaled(70));
        g->SetDefaultRowHeight(scaled(22));
    }
    StringGrid9->SetColWidth(0, scaled(300));
    StringGrid9->SetColWidth(1, scaled(50));
    for (plat::StringGrid* g : {StringGrid1, StringGrid2, StringGrid3, StringGrid4, StringGrid5, StringGrid6,
                                StringGrid7, StringGrid9})
        g->horizontalHeader()->setStretchLastSection(true);
    // The drawing is installed and the texts fitted only after the widths above are set.
    InstallDrawing();
    FitTexts();
}

QFont TECU::ValueFont() const {
    // An empty display font setting falls back to Monospace; the size is Scaled(15), bold.
    QFont f(DisplayFont().isEmpty() ? QStringLiteral("Monospace") : DisplayFont());
    f.setPointSize(Scaled(15));
    f.setBold(true);
    return f;
}

void TECU::FitTexts() {
    // Value grids: the names as wide as they need, but never so wide that the
    // values, drawn in the display font, leave the grid's view; the names of
    // a selected row are bold.
    const float s = DesignScale();
    for (plat::StringGrid* g : {StringGrid1, StringGrid2, StringGrid6, StringGrid7})
        plat::FitColumnsToTexts(g, plat::TextGridFont({9, true}, s), ValueFont(), true, Scaled(60));
    // Text grids: every code and title whole.
    plat::FitColumnsToTexts(StringGrid3, plat::TextGridFont({9, true}, s), plat::TextGridFont({8, false}, s));
    for (plat::StringGrid* g : {StringGrid4, StringGrid5})
        plat::FitColumnsToTexts(g, plat::TextGridFont({9, false}, s), plat::TextGridFont({9, true}, s));
    plat::FitColumnsToTexts(StringGrid9, plat::TextGridFont({9, false}, s), plat::TextGridFont({10, true}, s));
    // The status panel of the cycle time keeps room for its text; the panel
    // of the pending answers gives way when the window is narrower.
    const QFontMetrics fm(StatusBar1->font());
    // Panel 3 keeps the width of its widest expected text plus 12 pixels; panel 2 only Scaled(50).
    StatusBar1->SetPanelMinimum(3, fm.horizontalAdvance(QStringLiteral("Интервал: 10000мс")) + 12);
    StatusBar1->SetPanelMinimum(2, Scaled(50));
}

// ---- show and close ----------------------------------------------------------------------

void TECU::showEvent(QShowEvent* e) {
    // Only a show made by the program loads the layout, and only when layout storage is on; this
    // happens before the base handles the show.
    if (!e->spontaneous() && LayoutStorageActive) LoadLayout();
    TDiagnosisForm::showEvent(e);
}

void TECU::FormShow() {
    // 2: the recovery's progress bar hidden.
    TDiagnosisForm::FormShow();
    // 3: command fields.
    Commands.Update([](TEngineCommands& c) {
        c.FaultCommand = 0;
        c.ActuatorCommand = 0;
        c.ActuatorActive = 0;
        c.ReturnControlPending = 0;
        c.ListSelectedLid = c.GraphSelectedLid = c.ListCommandLid = c.GraphCommandLid = 0;
        c.ActuatorPending = 1;
    });
    Tables.ListActuatorValue = 0;
    Tables.GraphActuatorValue = 0;
    // 4: no grid focus.
    std::fill(std::begin(gridFocus_), std::end(gridFocus_), false);
    // 5: values.
    {
        // The values are guarded by ValuesLock because other threads also use Tables.
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (auto& v : Tables.ParamValues) v = "---";
    }
    for (int r = 0; r < 8; ++r) StringGrid4->SetCell(1, r, QStringLiteral("---"));
    for (int r = 0; r < 3; ++r) StringGrid5->SetCell(1, r, QStringLiteral("---"));
    FitGridHeights();
    // 6: empty charts spanning 110 request intervals, running, no zoom level.
    ScrollBox3->Reset(0.11 * Options().Get().requestIntervalPos);
    // 7: the user sets kept in the layout; a text that is no valid set is empty.
    if (!ParseUserSet(ComboList9->text().toStdString(), kChartSlots, CheckParamList1->count(), Tables.UserGraphSet))
        ComboList9->setText(QString());
    if (!ParseUserSet(ComboList10->text().toStdString(), kUserListMax, CheckParamList->count(), Tables.UserListSet))
        ComboList10->setText(QString());
    // 8, 9.
    const bool charts = ShownTab() == kTabChart;
    // The pause, wider and narrower buttons are shown only on the chart tab.
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6}) b->setVisible(charts);
    // The thread reads the tab through Tables->ShownTab, so the copy must be current before the
    // handlers run.
    Tables.ShownTab = ShownTab();
    ShowListSet();
    ShowGraphSet();
    SelectListActuator();
    SetPlotYAxis();
    SetPlotXAxis();
    SelectGraphActuator();
}

void TECU::FormClose() {
    // A layout that could not be written is told as a settings file is, and
    // on standard error as it is told.
    int err = 0;
    // Every failure gets a standard error line; the three failures also get a box. Ok, which also
    // covers storage that is off, shows nothing.
    const plat::FileSaveStatus saved = SaveLayout(&err);
    if (saved != plat::FileSaveStatus::Ok) LayoutNotSavedLine(err);
    switch (saved) {
    case plat::FileSaveStatus::CannotCreate:
        plat::MessageBox("ОШИБКА", SettingsFileFailureText(" Невозможно создать файл", LayoutFileName, err, true),
                         plat::MsgIcon::Stop);
        break;
    case plat::FileSaveStatus::CannotWrite:
    case plat::FileSaveStatus::Damaged:
        plat::MessageBox("ОШИБКА",
                         SettingsFileFailureText(" Невозможно сохранить данные в файл", LayoutFileName, err, true),
                         plat::MsgIcon::Stop);
        break;
    case plat::FileSaveStatus::Ok:
        break;
    }
    TDiagnosisForm::FormClose();
    // Panels 2 and 3 are cleared only after the base FormClose.
    for (int p = 2; p < 4; ++p) StatusBar1->SetText(p, QString());
}

void TECU::LoadLayout() {
    TIniPropertyStorage ini;
    if (LayoutFileName.empty()) return;
    int err = 0;
    const plat::FileLoadStatus status = ini.Load(LayoutFileName, &err);
    // A missing file is not reported as a read failure; any other non-Ok status is.
    NoteSettingsFileRead(this, LayoutFileName,
                         status != plat::FileLoadStatus::Ok && status != plat::FileLoadStatus::Missing, err);
    // On any status but Ok the window keeps the layout it was built with.
    if (status != plat::FileLoadStatus::Ok) return;
    // Cleared only after a successful load, so the destructor saves again if nothing writes the
    // layout later.
    layoutWritten_ = false;
    const auto l = ini.Int("Left", -20000, 20000), t = ini.Int("Top", -20000, 20000);
    const auto w = ini.Int("Width", 200, 20000), h = ini.Int("Height", 150, 20000);
    // The geometry is applied only when all four values come back within range; the width must be
    // at least 200 and the height at least 150.
    if (l && t && w && h) setGeometry(*l, *t, *w, *h);
    // A state of 2 maximizes the window; 0 or 1 give the normal state.
    if (const auto s = ini.Int("WindowState", 0, 2)) setWindowState(*s == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    if (const auto tab = ini.Int("PageControl2.TabIndex", 0, 4))
        if (PageControl2->isTabVisible(*tab)) PageControl2->setCurrentIndex(*tab);
    QComboBox* boxes[] = {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6};
    for (int i = 0; i < 6; ++i) {
        const std::string key = "ComboBox" + std::to_string(i + 1) + ".ItemIndex";
        // −1 is accepted, so a box with no selection is restored as such.
        if (const auto v = ini.Int(key, -1, boxes[i]->count() - 1)) boxes[i]->setCurrentIndex(*v);
    }
    // The texts are taken as they are here; FormShow validates them.
    if (const auto s = ini.Text("ComboList10.Caption")) ComboList10->setText(U(*s));
    if (const auto s = ini.Text("ComboList9.Caption")) ComboList9->setText(U(*s));
}

plat::FileSaveStatus TECU::SaveLayout(int* error) {
    // Returns Ok without writing anything when storage is off, the name is empty or the file is
    // refused.
    if (!LayoutStorageActive || LayoutFileName.empty() || SettingsFileRefused(LayoutFileName))
        return plat::FileSaveStatus::Ok;
    TIniPropertyStorage ini;
    // A maximized window stores its normal geometry, so a later restore keeps the size it had
    // before maximizing.
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    ini.SetInt("Height", g.height());
    ini.SetInt("Left", g.left());
    ini.SetInt("PixelsPerInch", logicalDpiY());
    ini.SetInt("Top", g.top());
    ini.SetInt("Width", g.width());
    ini.SetInt("WindowState", isMaximized() ? 2 : 0);
    const int tab = ShownTab();
    const char* sheets[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet6"};
    // Tabs 0 to 5 store their sheet name; any other index stores an empty name.
    ini.SetText("PageControl2.ActivePage", tab >= 0 && tab < 6 ? sheets[tab] : "");
    ini.SetInt("PageControl2.TabIndex", tab);
    QComboBox* boxes[] = {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6};
    for (int i = 0; i < 6; ++i) ini.SetInt("ComboBox" + std::to_string(i + 1) + ".ItemIndex", boxes[i]->currentIndex());
    ini.SetText("ComboList10.Caption", ComboList10->text().toStdString());
    ini.SetText("ComboList9.Caption", ComboList9->text().toStdString());
    // The flag is set before the save result is known, so the destructor never repeats a save that
    // FormClose already attempted.
    layoutWritten_ = true;
    return ini.Save(LayoutFileName, error);
}

}  // namespace karvel
