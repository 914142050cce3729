#include "karvel/engine/ECUform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/logwriter.h"
#include "platform/sys/timing.h"
#include "platform/text/numtext.h"
#include "platform/ui/charts.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

TECU* ECU = nullptr;

namespace {

constexpr int kUserListMax = kParamSlots - 1;

QString U(const char* s) {
    return QString::fromUtf8(s ? s : "");
}
QString U(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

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
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setWidget(inner);
    return s;
}

// The window's actuator controls of one tab: the combo box, the buttons on,
// off, step up, step down, value entry and state, and the state label.
struct ActuatorGroup {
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

// Titles in the first column of a grid, one a row, and "---" as their values.
void ShowTitles(plat::StringGrid* grid, const std::vector<const char*>& titles) {
    TDiagnosisForm::ShowTitleRows(grid, std::vector<std::string>(titles.begin(), titles.end()));
}

// The engine window's frame: four status panels, the recovery bar, the keys
// of its own map.
UnitFormSetup EngineFormSetup() {
    UnitFormSetup f;
    f.RecoveryBar = true;
    f.PageControlName = "PageControl2";
    return f;
}

// The chart tab's check list and the X-Y plot's combo boxes: item i stands
// for slot i, as in every list of the window. A slot the group does not offer
// there, below the last one it offers, is a hidden item that cannot be chosen.
void FillChartLists(const EngineGroupConfig& g, QComboBox* y, QComboBox* x, QListWidget* charts) {
    const int last = g.ChartSlots.empty() ? -1 : g.ChartSlots.back();
    for (int slot = 0; slot <= last; ++slot) {
        const bool offered = std::find(g.ChartSlots.begin(), g.ChartSlots.end(), slot) != g.ChartSlots.end();
        const char* item = slot < int(g.Params.size()) ? g.Params[size_t(slot)].ListItem : nullptr;
        const QString text = item ? U(item) : QString();
        for (QComboBox* box : {y, x}) {
            box->addItem(text);
            if (offered) continue;
            if (auto* view = qobject_cast<QListView*>(box->view())) view->setRowHidden(slot, true);
            if (auto* model = qobject_cast<QStandardItemModel*>(box->model())) model->item(slot)->setEnabled(false);
        }
        auto* it = new QListWidgetItem(text, charts);
        it->setFlags(offered ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::NoItemFlags);
        it->setCheckState(Qt::Unchecked);
        it->setHidden(!offered);
    }
}

// Brings a user set (its count, then its items) in line with the ticks of a
// list: a ticked item not in the set is added at the end, an unticked one is
// taken out. A ticked item finds no room once the set holds max items; then
// stopWhenFull ends the pass and false is returned, else the item is passed over.
bool MatchUserSet(const QListWidget* list, int32_t* set, int max, bool stopWhenFull) {
    for (int i = 0; i < list->count(); ++i) {
        const bool ticked = list->item(i)->checkState() == Qt::Checked;
        int at = -1;
        for (int p = 1; p <= set[0]; ++p)
            if (set[p] == i) at = p;
        if (ticked && at < 0) {
            if (set[0] >= max) {
                if (stopWhenFull) return false;
                continue;
            }
            set[0] += 1;
            set[set[0]] = i;
        } else if (!ticked && at > 0) {
            for (int p = at; p < set[0]; ++p) set[p] = set[p + 1];
            set[set[0]] = 0;
            set[0] -= 1;
        }
    }
    return true;
}

}  // namespace

double ChartValue(const std::string& text) {
    static const char* const ones[] = {"да", "есть", "вкл.", "стоп", "Осн.", "1"};
    static const char* const zeros[] = {"---", "", "нет", "выкл.", "0", "Альт."};
    for (const char* w : ones)
        if (text == w) return 1.0;
    for (const char* w : zeros)
        if (text == w) return 0.0;
    long double v = 0;
    if (!plat::StrToFloatAny(text, &v) || !std::isfinite(double(v))) return 0.0;
    return double(v);
}

// ---- creation ------------------------------------------------------------------------

TECU::TECU(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Диагностика ЭБУ"),
                     EngineDiagnosisSetup([] { return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0; }),
                     EngineFormSetup(), parent),
      Tables(EngineTables()) {
    setObjectName("ECU");
    Tables.ResetValues();
    BuildLayout();
    FormCreate();
}

TECU::~TECU() {
    if (!layoutWritten_) SaveLayout();
}

int TECU::EcuType() const {
    return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0;
}

int TECU::ShownTab() const {
    return PageControl2->currentIndex();
}

void TECU::BuildLayout() {
    PageControl2 = PageControl;
    // The strips of the chart tab; their pause, wider and narrower buttons go
    // on the tool bar.
    ScrollBox3 = new plat::StripView(kChartSlots);
    ScrollBox3->setObjectName("ScrollBox3");
    SpeedButton4 = ScrollBox3->PauseButton();
    SpeedButton5 = ScrollBox3->WiderButton();
    SpeedButton6 = ScrollBox3->NarrowerButton();

    // Tool bar.
    SpeedButton7 = plat::TextToolButton("SpeedButton7", QStringLiteral("Индикация допусков"), ToolBar1);
    SpeedButton7->setCheckable(true);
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
        sheet = PageControl2->widget(PageControl2->count() - 1);
    };
    const ActuatorGroup listActuators{ComboBox1, Button1, Button11, BitBtn1, BitBtn2, BitBtn3, BitBtn7, Label3};
    const ActuatorGroup chartActuators{ComboBox6, Button14, Button13, BitBtn6, BitBtn5, BitBtn4, BitBtn8, Label4};

    // Tab 0: parameter list, ADC codes, actuators, X-Y plot.
    {
        auto* inner = new QWidget;
        auto* g = new QGridLayout(inner);
        auto* listCol = new QVBoxLayout;
        listCol->addWidget(Heading(QStringLiteral("  Параметры ЭБУ"), inner));
        StringGrid1 = Grid("StringGrid1", 0, inner);
        listCol->addWidget(StringGrid1, 1);
        g->addLayout(listCol, 0, 0, 2, 1);

        auto* setCol = new QVBoxLayout;
        setCol->addWidget(Heading(QStringLiteral("Выбор отображаемых параметров"), inner));
        ComboBox4 = new QComboBox(inner);
        ComboBox4->setObjectName("ComboBox4");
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
        g->addLayout(setCol, 0, 1, 2, 1);

        auto* right = new QVBoxLayout;
        right->addWidget(Heading(QStringLiteral("  Коды АЦП"), inner));
        StringGrid2 = Grid("StringGrid2", 0, inner);
        StringGrid2->setMinimumHeight(120);
        right->addWidget(StringGrid2);
        AddActuatorGroup(right, inner, listActuators,
                         {"ComboBox1", "Button1", "Button11", "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn7", "Label3"},
                         {QStringLiteral("  Управление ИМ"), QStringLiteral("&Включить"),
                          QStringLiteral("В&ыключить"), QStringLiteral("Ввод значения")});
        right->addWidget(Heading(QStringLiteral("  График y=F(x)"), inner));
        auto* xyText = new QLabel(QStringLiteral("Построение графика зависимости одного параметра от другого."), inner);
        xyText->setWordWrap(true);
        right->addWidget(xyText);
        auto* xy = new QGridLayout;
        xy->addWidget(new QLabel(QStringLiteral("По вертикали"), inner), 0, 0);
        ComboBox2 = new QComboBox(inner);
        ComboBox2->setObjectName("ComboBox2");
        xy->addWidget(ComboBox2, 0, 1);
        xy->addWidget(new QLabel(QStringLiteral("По горизонтали"), inner), 1, 0);
        ComboBox3 = new QComboBox(inner);
        ComboBox3->setObjectName("ComboBox3");
        xy->addWidget(ComboBox3, 1, 1);
        xy->setColumnStretch(1, 1);   // the parameter names get the room
        right->addLayout(xy);
        Chart1 = new plat::XYPlot(inner);
        Chart1->setObjectName("Chart1");
        Chart1->setMinimumHeight(200);
        right->addWidget(Chart1, 1);
        g->addLayout(right, 0, 2, 2, 1);
        // The parameter names are the longest texts: their column gets the most
        // room; the choice of the set, short names, only what it needs.
        g->setColumnStretch(0, 4);
        g->setColumnStretch(1, 0);
        g->setColumnStretch(2, 3);

        addSheet(TabSheet1, "TabSheet1", ScrollBox1, "ScrollBox1", inner, QStringLiteral("Переменные (список)"));
    }

    // Tab 1: eight strip charts.
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        for (int n = 0; n < kChartSlots; ++n) {
            Panel[size_t(n)] = ScrollBox3->Panel(n);
            Parametr[size_t(n)] = ScrollBox3->Value(n);
            ParText[size_t(n)] = ScrollBox3->Caption(n);
            Graph[size_t(n)] = ScrollBox3->Chart(n);
        }
        connect(ScrollBox3, &plat::StripView::StripDoubleClicked, this, [this](int k) { ZoomChart(k + 1); });
        ScrollBox3->installEventFilter(this);
        h->addWidget(ScrollBox3, 1);

        auto* right = new QWidget(inner);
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
        StringGrid4 = Grid("StringGrid4", 8, inner);
        StringGrid4->setMinimumHeight(8 * 24);
        v->addWidget(StringGrid4);
        StaticText11 = Heading(QStringLiteral("  Паспорт автомобиля"), inner);
        StaticText11->setObjectName("StaticText11");
        v->addWidget(StaticText11);
        Shape9 = new QFrame(inner);
        Shape9->setObjectName("Shape9");
        Shape9->setFrameShape(QFrame::HLine);
        v->addWidget(Shape9);
        StringGrid5 = Grid("StringGrid5", 3, inner);
        StringGrid5->setMinimumHeight(3 * 24 + 4);
        v->addWidget(StringGrid5);
        StaticText12 = Heading(QStringLiteral("  Комплектация"), inner);
        StaticText12->setObjectName("StaticText12");
        v->addWidget(StaticText12);
        Shape10 = new QFrame(inner);
        Shape10->setObjectName("Shape10");
        Shape10->setFrameShape(QFrame::HLine);
        v->addWidget(Shape10);
        StringGrid9 = Grid("StringGrid9", 13, inner);
        StringGrid9->setMinimumHeight(13 * 24);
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
    PageControl2->setTabVisible(4, false);
    PageControl2->setTabVisible(5, false);

    // Bindings.
    connect(PageControl2, &QTabWidget::currentChanged, this, [this] { TabChanged(); });
    connect(ComboBox4, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowListSet(); });
    connect(ComboBox5, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowGraphSet(); });
    connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this, [this] { SelectListActuator(); });
    connect(ComboBox6, QOverload<int>::of(&QComboBox::activated), this, [this] { SelectGraphActuator(); });
    connect(ComboBox2, QOverload<int>::of(&QComboBox::activated), this, [this] { SetPlotYAxis(); });
    connect(ComboBox3, QOverload<int>::of(&QComboBox::activated), this, [this] { SetPlotXAxis(); });
    connect(CheckParamList, &QListWidget::itemChanged, this, [this] {
        if (!updatingLists_) ListSetEdit();
    });
    connect(CheckParamList1, &QListWidget::itemChanged, this, [this] {
        if (!updatingLists_) ChartSetEdit();
    });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { FaultButton(1); });
    connect(Button8, &QPushButton::clicked, this, [this] { FaultButton(2); });
    connect(Button12, &QPushButton::clicked, this, [this] { FaultButton(3); });
    connect(Button4, &QPushButton::clicked, this, [this] { FaultButton(4); });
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

void TECU::InstallDrawing() {
    const auto scaled = [this](int v) { return Scaled(v); };
    QFont arial(QStringLiteral("Arial"));
    arial.setStyleHint(QFont::SansSerif);
    const QFont crystal = ValueFont();

    // Value grids: names on grey, values on black in the display font.
    auto valueGrid = [this, arial, crystal, scaled](plat::StringGrid* g, int flag, bool tolerance) {
        g->SetDrawCell([this, g, arial, crystal, scaled, flag, tolerance](QPainter* p, const QRect& r, int col,
                                                                          int row) {
            if (g->hasFocus()) gridFocus_[flag] = true;
            const bool selected = gridFocus_[flag] && g->currentRow() == row;
            const QString text = g->Cell(col, row);
            if (col == 0) {
                QFont f = arial;
                f.setPointSize(scaled(9));
                f.setBold(selected);
                // A long name in a narrow column is drawn smaller rather than cut.
                f = plat::FitFont(f, text, r.width() - 6, kNameMinScale);
                plat::DrawCellText(p, r, selected ? QColor(Qt::yellow) : plat::WindowGrey(), Qt::black, f, text);
                return true;
            }
            QColor fg(Qt::green);
            if (tolerance && row >= 0 && row < kParamSlots && listRowFlags_[row] == 1 && SpeedButton7->isChecked())
                fg = Qt::red;
            else if (selected)
                fg = Qt::yellow;
            plat::DrawCellText(p, r, Qt::black, fg, crystal, text, Qt::AlignHCenter);
            return true;
        });
    };
    valueGrid(StringGrid1, 0, true);
    valueGrid(StringGrid2, 1, false);
    valueGrid(StringGrid6, 2, false);
    valueGrid(StringGrid7, 3, false);

    // Text grids: both columns on grey, sizes and weights per grid.
    plat::InstallTextGridPainter(StringGrid3, {9, true}, {8, false}, DesignScale());
    plat::InstallTextGridPainter(StringGrid4, {9, false}, {9, true}, DesignScale());
    plat::InstallTextGridPainter(StringGrid5, {9, false}, {9, true}, DesignScale());
    plat::InstallTextGridPainter(StringGrid9, {9, false}, {10, true}, DesignScale());

    QFont value = crystal;
    value.setPointSize(scaled(14));
    ScrollBox3->SetValueFont(value);
}

void TECU::FormCreate() {
    const auto scaled = [this](int v) { return Scaled(v); };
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
    InstallDrawing();
    FitTexts();
}

QFont TECU::ValueFont() const {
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
    StatusBar1->SetPanelMinimum(3, fm.horizontalAdvance(QStringLiteral("Интервал: 10000мс")) + 12);
    StatusBar1->SetPanelMinimum(2, Scaled(50));
}

// ---- configuration -------------------------------------------------------------------

void TECU::ConfigureType(const EngineTypeInfo& type, const EngineGroupConfig* group) {
    updatingLists_ = true;
    // 1, 2: tab, caption, layout file.
    PageControl2->setTabVisible(4, type.ExtraTab);
    setWindowTitle(U(type.Caption));
    LayoutFileName = plat::JoinPath(ProgramFolder(), type.LayoutFile);

    CheckParamList->clear();
    CheckParamList1->clear();
    ComboBox2->clear();
    ComboBox3->clear();
    ComboBox1->clear();
    ComboBox6->clear();
    if (group) {
        // 3, 6, 8, 10: names, presets (user sets emptied), identifiers, scales;
        // the tolerance marks of a previous type are cleared with them.
        ApplyEngineGroup(*group, Tables);
        // 4: item lists.
        for (const EngineParamDef& p : group->Params) {
            if (!p.ListItem) break;   // the listed slots come first
            auto* it = new QListWidgetItem(U(p.ListItem), CheckParamList);
            it->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            it->setCheckState(Qt::Unchecked);
        }
        FillChartLists(*group, ComboBox2, ComboBox3, CheckParamList1);
        ComboBox2->setCurrentIndex(group->PlotYItem < ComboBox2->count() ? group->PlotYItem : -1);
        ComboBox3->setCurrentIndex(group->PlotXItem < ComboBox3->count() ? group->PlotXItem : -1);
        // 5: grids of the ADC codes, misfire and knock.
        ShowTitles(StringGrid2, group->AdcRows);
        if (type.ExtraTab) {
            ShowTitles(StringGrid6, group->MisfireRows);
            ShowTitles(StringGrid7, group->KnockRows);
            if (group->ExtraCaption && *group->ExtraCaption) StaticText15->setText(U(group->ExtraCaption));
        }
        // 7, 9: actuators.
        for (const EngineActuatorDef& a : group->Actuators) {
            ComboBox1->addItem(U(a.Text));
            ComboBox6->addItem(U(a.Text));
        }
        ComboBox1->setMaxVisibleItems(std::max(1, group->ActuatorDropDownCount));
        ComboBox6->setMaxVisibleItems(std::max(1, group->ActuatorDropDownCount));
    } else {
        // A group whose tables are not built: nothing to show or chart, and
        // no marks of an earlier type.
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (auto& set : Tables.ChartSets) std::fill(set, set + kParamSlots, 0);
        std::fill(std::begin(Tables.UserListSet), std::end(Tables.UserListSet), 0);
        std::fill(std::begin(Tables.ToleranceFlags), std::end(Tables.ToleranceFlags), 0);
        std::fill(std::begin(Tables.ActuatorLids), std::end(Tables.ActuatorLids), uint8_t(0));
        StringGrid2->SetRowCount(0);
    }
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox6->setCurrentIndex(ComboBox6->count() > 0 ? 0 : -1);
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button11),
                       static_cast<QWidget*>(Button13), static_cast<QWidget*>(Button14)})
        w->setVisible(true);
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6}) b->setVisible(false);
    // 11, 12, 13: no user sets, preset 1 on both tabs, the list grid hidden.
    ComboList9->setText(QString());
    ComboList10->setText(QString());
    ComboBox4->setCurrentIndex(0);
    ComboBox5->setCurrentIndex(0);
    StringGrid1->setVisible(false);
    FitListWidths();
    updatingLists_ = false;
}

void TECU::FitListWidths() {
    // The parameter lists as wide as their longest name, beside the check
    // box and the scroll bar.
    for (QListWidget* list : {CheckParamList, CheckParamList1}) {
        int widest = 0;
        for (int i = 0; i < list->count(); ++i)
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(i)->text()));
        const int extra = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 16;
        list->setMinimumWidth(widest > 0 ? widest + extra : 0);
    }
}

void TECU::ConfigurePassport(int code) {
    const auto& ecuTitles = EcuPassportTitles();
    StringGrid4->SetRowCount(8);
    for (int r = 0; r < 8 && r < int(ecuTitles.size()); ++r) StringGrid4->SetCell(0, r, U(ecuTitles[size_t(r)]));
    if (code == 3 || code == 4) {
        for (QWidget* w : std::initializer_list<QWidget*>{StringGrid5, StaticText11, Shape9, StringGrid9,
                                                          StaticText12, Shape10})
            w->setVisible(false);
        return;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{StringGrid5, StaticText11, Shape9}) w->setVisible(true);
    const auto& carTitles = CarPassportTitles();
    StringGrid5->SetRowCount(3);
    for (int r = 0; r < 3 && r < int(carTitles.size()); ++r) StringGrid5->SetCell(0, r, U(carTitles[size_t(r)]));

    const EngineTypeInfo* type = EngineTypeFor(code);
    const bool hidden = type && type->EquipmentRows == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{StringGrid9, StaticText12, Shape10}) w->setVisible(!hidden);
    if (hidden) return;
    const auto& eq = EquipmentTitles();
    const bool e2 = code == 2 || code == 8 || code == 9 || code == 12;
    const int titled = e2 ? 15 : 12;
    StringGrid9->SetRowCount(e2 ? 16 : 13);
    StringGrid9->SetDefaultRowHeight(e2 ? int(19 / DesignScale()) : int(24 / DesignScale()));
    for (int r = 0; r < titled && r < int(eq.size()); ++r) {
        StringGrid9->SetCell(0, r, U(eq[size_t(r)]));
        StringGrid9->SetCell(1, r, QStringLiteral("---"));
    }
}

// ---- show and close ----------------------------------------------------------------------

void TECU::showEvent(QShowEvent* e) {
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
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (auto& v : Tables.ParamValues) v = "---";
    }
    for (int r = 0; r < 8; ++r) StringGrid4->SetCell(1, r, QStringLiteral("---"));
    for (int r = 0; r < 3; ++r) StringGrid5->SetCell(1, r, QStringLiteral("---"));
    // 6: empty charts spanning 110 request intervals, running, no zoom level.
    ScrollBox3->Reset(0.11 * Options().Get().requestIntervalPos);
    // 7: the user sets kept in the layout; a text that is no valid set is empty.
    if (!ParseUserSet(ComboList9->text().toStdString(), kChartSlots, CheckParamList1->count(), Tables.UserGraphSet))
        ComboList9->setText(QString());
    if (!ParseUserSet(ComboList10->text().toStdString(), kUserListMax, CheckParamList->count(), Tables.UserListSet))
        ComboList10->setText(QString());
    // 8, 9.
    const bool charts = ShownTab() == kTabChart;
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6}) b->setVisible(charts);
    Tables.ShownTab = ShownTab();
    ShowListSet();
    ShowGraphSet();
    SelectListActuator();
    SetPlotYAxis();
    SetPlotXAxis();
    SelectGraphActuator();
}

void TECU::FormClose() {
    SaveLayout();
    TDiagnosisForm::FormClose();
    for (int p = 2; p < 4; ++p) StatusBar1->SetText(p, QString());
}

void TECU::LoadLayout() {
    TIniPropertyStorage ini;
    if (LayoutFileName.empty() || !ini.Load(LayoutFileName)) return;
    layoutWritten_ = false;
    const auto l = ini.Int("Left", -20000, 20000), t = ini.Int("Top", -20000, 20000);
    const auto w = ini.Int("Width", 200, 20000), h = ini.Int("Height", 150, 20000);
    if (l && t && w && h) setGeometry(*l, *t, *w, *h);
    if (const auto s = ini.Int("WindowState", 0, 2)) setWindowState(*s == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    if (const auto tab = ini.Int("PageControl2.TabIndex", 0, 4))
        if (PageControl2->isTabVisible(*tab)) PageControl2->setCurrentIndex(*tab);
    QComboBox* boxes[] = {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6};
    for (int i = 0; i < 6; ++i) {
        const std::string key = "ComboBox" + std::to_string(i + 1) + ".ItemIndex";
        if (const auto v = ini.Int(key, -1, boxes[i]->count() - 1)) boxes[i]->setCurrentIndex(*v);
    }
    if (const auto s = ini.Text("ComboList10.Caption")) ComboList10->setText(U(*s));
    if (const auto s = ini.Text("ComboList9.Caption")) ComboList9->setText(U(*s));
}

void TECU::SaveLayout() {
    if (!LayoutStorageActive || LayoutFileName.empty()) return;
    TIniPropertyStorage ini;
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    ini.SetInt("Height", g.height());
    ini.SetInt("Left", g.left());
    ini.SetInt("PixelsPerInch", logicalDpiY());
    ini.SetInt("Top", g.top());
    ini.SetInt("Width", g.width());
    ini.SetInt("WindowState", isMaximized() ? 2 : 0);
    const int tab = ShownTab();
    const char* sheets[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet6"};
    ini.SetText("PageControl2.ActivePage", tab >= 0 && tab < 6 ? sheets[tab] : "");
    ini.SetInt("PageControl2.TabIndex", tab);
    QComboBox* boxes[] = {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6};
    for (int i = 0; i < 6; ++i) ini.SetInt("ComboBox" + std::to_string(i + 1) + ".ItemIndex", boxes[i]->currentIndex());
    ini.SetText("ComboList10.Caption", ComboList10->text().toStdString());
    ini.SetText("ComboList9.Caption", ComboList9->text().toStdString());
    ini.Save(LayoutFileName);
    layoutWritten_ = true;
}

// ---- parameter lists ----------------------------------------------------------------------------

void TECU::SetListChecks(QListWidget* list, const int32_t* set) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
    if (!set) return;
    const int n = std::clamp(set[0], 0, kParamSlots - 1);
    for (int p = 1; p <= n; ++p)
        if (QListWidgetItem* it = list->item(set[p])) it->setCheckState(Qt::Checked);
}

void TECU::ShowListSet() {
    const int k = ComboBox4->currentIndex();
    if (k < 0 || k > 9) return;
    const int32_t* set = k < 9 ? Tables.ParamSets[k] : Tables.UserListSet;
    updatingLists_ = true;
    for (int i = 0; i < CheckParamList->count(); ++i) {
        CheckParamList->item(i)->setCheckState(Qt::Unchecked);
        if (i < StringGrid1->RowCount()) {
            StringGrid1->SetCell(0, i, QString());
            StringGrid1->SetCell(1, i, QString());
        }
    }
    const int n = std::clamp(set[0], 0, kParamSlots - 1);
    std::vector<std::pair<QString, QString>> rows;
    {
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (int p = 1; p <= n; ++p) {
            const int idx = set[p];
            if (idx < 0 || idx >= kParamSlots) continue;
            rows.emplace_back(U(Tables.ParamNames[idx]), U(Tables.ParamValues[idx]));
            if (QListWidgetItem* it = CheckParamList->item(idx)) it->setCheckState(Qt::Checked);
        }
    }
    if (!rows.empty()) {
        StringGrid1->setVisible(true);
        StringGrid1->SetRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            StringGrid1->SetCell(0, r, rows[size_t(r)].first);
            StringGrid1->SetCell(1, r, rows[size_t(r)].second);
        }
    } else {
        StringGrid1->setVisible(false);
    }
    const bool user = k == 9;
    CheckParamList->setEnabled(user);
    Button6->setEnabled(user);
    Button7->setEnabled(user);
    if (user && ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
    updatingLists_ = false;
}

void TECU::ListSetEdit() {
    int32_t* set = Tables.UserListSet;
    MatchUserSet(CheckParamList, set, kUserListMax, false);
    ComboList10->setText(U(UserSetText(set)));
    ShowListSet();
}

void TECU::Button6Click() {
    int32_t* set = Tables.UserListSet;
    std::fill(set, set + kParamSlots, 0);
    const int n = std::min(CheckParamList->count(), kUserListMax);
    set[0] = n;
    for (int i = 0; i < n; ++i) set[i + 1] = i;
    ComboList10->setText(U(UserSetText(set)));
    gridFocus_[0] = false;
    ShowListSet();
    if (ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
}

void TECU::Button7Click() {
    std::fill(std::begin(Tables.UserListSet), std::end(Tables.UserListSet), 0);
    updatingLists_ = true;
    SetListChecks(CheckParamList, nullptr);
    updatingLists_ = false;
    ComboList10->setText(QString());
    gridFocus_[0] = false;
    ShowListSet();
    if (ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
}

void TECU::ChartSetEdit() {
    int32_t* set = Tables.UserGraphSet;
    if (!MatchUserSet(CheckParamList1, set, kChartSlots, true))
        plat::MessageBox("ВНИМАНИЕ!", " Выбрано максимально возможное количество графиков", plat::MsgIcon::Stop);
    ComboList9->setText(U(UserSetText(set)));
    ShowGraphSet();
}

void TECU::Button10Click() {
    int32_t* set = Tables.UserGraphSet;
    std::fill(set, set + kParamSlots, 0);
    updatingLists_ = true;
    SetListChecks(CheckParamList1, nullptr);
    updatingLists_ = false;
    ComboList9->setText(QString());
    ShowGraphSet();
    if (ShownTab() == kTabChart && isVisible()) CheckParamList1->setFocus();
}

void TECU::ShowGraphSet() {
    GraphCount = 0;
    const int k = ComboBox5->currentIndex();
    if (k >= 0 && k <= 9) {
        const int32_t* set = Tables.ChartSets[k];
        updatingLists_ = true;
        SetListChecks(CheckParamList1, nullptr);
        const int n = std::clamp(set[0], 0, kParamSlots - 1);
        for (int p = 0; p < n; ++p) {
            const int idx = set[p + 1];
            if (idx < 0 || idx >= kParamSlots) continue;
            if (QListWidgetItem* it = CheckParamList1->item(idx)) it->setCheckState(Qt::Checked);
            if (p >= kChartSlots) continue;
            const QString name = U(Tables.ParamNames[idx]);
            ParText[size_t(p)]->setText(name);
            Panel[size_t(p)]->setToolTip(name);
            plat::StripChart* g = Graph[size_t(p)];
            g->Clear();
            const double* s = Tables.ParamScales[idx];
            g->SetValueScale(s[0], s[1], s[2], int(s[3]));
            g->MoveTo(g->TimeLow(), 0);
            ++GraphCount;
        }
        updatingLists_ = false;
    }
    const bool user = k == 9;
    CheckParamList1->setEnabled(user);
    Button10->setEnabled(user);
    if (user && ShownTab() == kTabChart && isVisible()) CheckParamList1->setFocus();
    GraphHeight = GraphCount > 0 ? (ScrollBox3->height() - 2) / GraphCount : 0;
    LayoutGraphs();
    for (int n = 0; n < 8; ++n) Panel[size_t(n)]->setVisible(n < GraphCount);
}

void TECU::LayoutGraphs() {
    ScrollBox3->LayoutStrips(GraphHeight);
}

void TECU::ZoomChart(int n) {
    // A single chart has nothing to share: the view leaves it alone.
    ScrollBox3->Enlarge(n - 1, GraphHeight, GraphCount);
}

void TECU::SpeedButton4Click() {
    ScrollBox3->TogglePause();
}

void TECU::SpeedButton5Click() {
    ScrollBox3->Widen();
}

void TECU::SpeedButton6Click() {
    ScrollBox3->Narrow();
}

// ---- actuators -------------------------------------------------------------------------------

bool TECU::IsValueItem(int item) const {
    const EngineTypeInfo* t = EngineTypeFor(EcuType());
    if (!t || item < 0) return false;
    return std::find(t->ValueItems.begin(), t->ValueItems.end(), item) != t->ValueItems.end();
}

void TECU::SelectActuator(bool chart) {
    QComboBox* combo = chart ? ComboBox6 : ComboBox1;
    const int item = combo->currentIndex();
    const bool value = IsValueItem(item);
    QPushButton* onOff[2] = {chart ? Button14 : Button1, chart ? Button13 : Button11};
    QPushButton* steps[3] = {chart ? BitBtn6 : BitBtn1, chart ? BitBtn5 : BitBtn2, chart ? BitBtn4 : BitBtn3};
    // No item chosen selects identifier 0.
    const uint8_t lid = item >= 0 && item < kActuatorSlots ? Tables.ActuatorLids[item] : 0;
    for (QPushButton* b : onOff) b->setVisible(!value);
    for (QPushButton* b : steps) b->setVisible(value);
    // The value entry is offered only for actuators whose range it knows.
    steps[2]->setVisible(value && ValueEntrySupports(lid));
    (chart ? BitBtn8 : BitBtn7)->setVisible(true);
    Commands.Update([&](TEngineCommands& c) {
        (chart ? c.GraphSelectedLid : c.ListSelectedLid) = lid;
        (chart ? c.GraphActuatorItem : c.ListActuatorItem) = item;
        c.ReportStatePending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
        c.ActuatorPending = 1;
    });
}

void TECU::SelectListActuator() {
    SelectActuator(false);
}

void TECU::SelectGraphActuator() {
    SelectActuator(true);
}

void TECU::ActuatorOn(bool chart) {
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(1, chart); });
}

void TECU::ActuatorOff(bool chart) {
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(2, chart); });
}

void TECU::ActuatorStep(bool chart, int delta) {
    // The request carries one byte: the steps stop at its ends.
    std::atomic<int32_t>& value = chart ? Tables.GraphActuatorValue : Tables.ListActuatorValue;
    value = std::clamp(value + delta, 0, 255);
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(3, chart); });
}

void TECU::ActuatorValueEntry(bool chart) {
    if (!IMForm || (chart ? BitBtn4 : BitBtn3)->isHidden()) return;
    IMForm->exec();
}

void TECU::ActuatorState(bool) {
    Commands.Update([](TEngineCommands& c) {
        c.ReportStatePending = 1;
        c.ActuatorPending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
    });
}

void TECU::FaultButton(int command) {
    Commands.Update([command](TEngineCommands& c) { c.FaultCommand = command; });
}

void TECU::SetPlotYAxis() {
    const int i = ComboBox2->currentIndex();
    if (i < 0 || i >= kParamSlots) return;
    const double* s = Tables.ParamScales[i];
    Chart1->SetLeftAxis(s[0], s[1], s[2]);
    Chart1->Clear();
}

void TECU::SetPlotXAxis() {
    const int i = ComboBox3->currentIndex();
    if (i < 0 || i >= kParamSlots) return;
    const double* s = Tables.ParamScales[i];
    Chart1->SetBottomAxis(s[0], s[1], s[2]);
    Chart1->Clear();
}

// ---- display refresh ----------------------------------------------------------------------------

void TECU::TabChanged() {
    const int tab = ShownTab();
    Tables.ShownTab = tab;
    const bool charts = tab == kTabChart;
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6}) b->setVisible(charts);
    if (tab == 5) return;
    Commands.Update([tab](TEngineCommands& c) {
        if (tab == kTabList || tab == kTabChart) c.ReportStatePending = 1;
        c.ActuatorPending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
    });
}

void TECU::RefreshView() {
    const int tab = ShownTab();
    const bool tolerance = SpeedButton7->isChecked();
    if (tab == kTabList) {
        const int k = ComboBox4->currentIndex();
        if (k >= 0 && k <= 9) {
            const int32_t* set = k < 9 ? Tables.ParamSets[k] : Tables.UserListSet;
            const int n = std::clamp(set[0], 0, kParamSlots - 1);
            const int xi = ComboBox3->currentIndex(), yi = ComboBox2->currentIndex();
            std::vector<std::string> values(static_cast<size_t>(n));
            std::string xText, yText;
            {
                // Copies of the decoder's texts; the grid is written after the lock.
                std::lock_guard<std::mutex> g(Tables.ValuesLock);
                for (int r = 0; r < n; ++r) {
                    const int idx = set[r + 1];
                    if (idx < 0 || idx >= kParamSlots) continue;
                    values[size_t(r)] = Tables.ParamValues[idx];
                    listRowFlags_[r] = Tables.ToleranceFlags[idx];
                }
                if (xi >= 0 && xi < kParamSlots) xText = Tables.ParamValues[xi];
                if (yi >= 0 && yi < kParamSlots) yText = Tables.ParamValues[yi];
            }
            for (int r = 0; r < n && r < StringGrid1->RowCount(); ++r) StringGrid1->SetCell(1, r, U(values[size_t(r)]));
            if (xi >= 0 && yi >= 0) Chart1->AddPoint(ChartValue(xText), ChartValue(yText));
        }
        return;
    }
    if (tab != kTabChart) return;
    const int k = ComboBox5->currentIndex();
    if (k < 0 || k > 9) return;
    const int32_t* set = Tables.ChartSets[k];
    std::string texts[kChartSlots];
    int idxs[kChartSlots] = {};
    {
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (int p = 0; p < GraphCount && p < kChartSlots; ++p) {
            const int idx = set[p + 1];
            idxs[p] = idx >= 0 && idx < kParamSlots ? idx : 0;
            texts[p] = Tables.ParamValues[idxs[p]];
            GraphSlotFlags[p] = Tables.ToleranceFlags[idxs[p]];
        }
    }
    if (ScrollBox3->Paused()) return;
    // Types 31 and 32 answer a chart cycle with two parameter records, each
    // refreshed: each moves the charts by half the cycle's time.
    const int type = EcuType();
    const double step = Tables.GraphStep / (type == 31 || type == 32 ? 2.0 : 1.0);
    const double stepWidth = Options().Get().requestIntervalPos / 1000.0;
    for (int n = 0; n < 8 && n < GraphCount; ++n) {
        if (Panel[size_t(n)]->isHidden()) continue;
        const bool red = GraphSlotFlags[n] == 1 && tolerance;
        const QColor color = red ? QColor(Qt::red) : QColor(Qt::green);
        const bool stepped = Tables.ParamScales[idxs[n]][4] == 1.0;
        ScrollBox3->ShowPoint(n, ChartValue(texts[n]), U(texts[n]), step, stepped, stepWidth, color);
    }
}

void TECU::ShowAdcValues() {
    std::vector<QString> v;
    {
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (int r = 0; r < StringGrid2->RowCount() && r < kAdcSlots; ++r) v.push_back(U(Tables.AdcValues[r]));
    }
    for (int r = 0; r < int(v.size()); ++r) StringGrid2->SetCell(1, r, v[size_t(r)]);
}

void TECU::ShowMisfireValues() {
    // Where the group's knock grid continues the misfire grid, both are shown.
    const EngineGroupConfig* g = EngineGroupFor(EcuType());
    const bool split = g && g->KnockGridFromMisfire >= 0;
    std::vector<std::string> misfire, knock;
    {
        std::lock_guard<std::mutex> lock(Tables.ValuesLock);
        misfire = ExtraGridTexts(g, ExtraGrid::Misfire, Tables, StringGrid6->RowCount());
        if (split) knock = ExtraGridTexts(g, ExtraGrid::Knock, Tables, StringGrid7->RowCount());
    }
    for (int r = 0; r < int(misfire.size()); ++r) StringGrid6->SetCell(1, r, U(misfire[size_t(r)]));
    for (int r = 0; r < int(knock.size()); ++r) StringGrid7->SetCell(1, r, U(knock[size_t(r)]));
}

void TECU::ShowKnockValues() {
    std::vector<std::string> v;
    {
        std::lock_guard<std::mutex> lock(Tables.ValuesLock);
        v = ExtraGridTexts(EngineGroupFor(EcuType()), ExtraGrid::Knock, Tables, StringGrid7->RowCount());
    }
    for (int r = 0; r < int(v.size()); ++r) StringGrid7->SetCell(1, r, U(v[size_t(r)]));
}

void TECU::ShowFaultRows(const std::vector<GridRow>& rows) {
    StringGrid3->SetRowCount(std::max<int>(1, int(rows.size())));
    for (int r = 0; r < int(rows.size()); ++r) {
        StringGrid3->SetCell(0, r, U(rows[size_t(r)].Code));
        StringGrid3->SetCell(1, r, U(rows[size_t(r)].Text));
    }
}

void TECU::ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) {
    plat::StringGrid* g = grid == kGridEcuPassport ? StringGrid4 : grid == kGridCarPassport ? StringGrid5 : StringGrid9;
    for (const GridCell& c : cells) g->SetCell(1, c.Row, U(c.Text));
}

void TECU::ShowActuatorState(int tab, const std::string& text) {
    if (tab == kTabList) Label3->setText(U(text));
    else if (tab == kTabChart) Label4->setText(U(text));
}

// ---- diagnosis ---------------------------------------------------------------------------------

void TECU::ClearFaultGrids() {
    ClearGrid(StringGrid3);
}

void TECU::StartResets() {
    const int tab = ShownTab();
    if (tab == kTabList || tab == kTabChart) {
        Commands.Update([](TEngineCommands& c) {
            c.ActuatorPending = 1;
            c.ActuatorCommand = 0;
            c.ActuatorActive = 0;
            c.ReturnControlPending = 0;
            c.ListCommandLid = 0;
            c.GraphCommandLid = 0;
            c.ReportStatePending = 1;
        });
        Tables.ListActuatorValue = 0;
        Tables.GraphActuatorValue = 0;
        if (tab == kTabList) SelectListActuator();
        else SelectGraphActuator();
    }
    for (int p = 0; p < 4; ++p) StatusBar1->SetText(p, QString());
}

TExchangeThread* TECU::MakeExchangeThread(DiagnosisSession& session) {
    EngineDiagnosisContext ctx;
    ctx.Tables = &Tables;
    ctx.Commands = &Commands;
    ctx.EcuType = [] { return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0; };
    ctx.WindowView = this;
    return new ECU_Thread(session, ctx);
}

void TECU::SpeedButton7Click() {
    QPalette p = SpeedButton7->palette();
    p.setColor(QPalette::ButtonText, SpeedButton7->isChecked() ? Qt::red : Qt::black);
    SpeedButton7->setPalette(p);
    StringGrid1->viewport()->update();
}

// ---- keys ----------------------------------------------------------------------------------------

bool TECU::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ScrollBox3 && e->type() == QEvent::Resize) {
        if (GraphCount > 0) {
            GraphHeight = (ScrollBox3->height() - 2) / GraphCount;
            LayoutGraphs();
        }
        return false;
    }
    return TDiagnosisForm::eventFilter(watched, e);
}

QPushButton* TECU::KeyButton(int key, bool chart) const {
    switch (key) {
    case Qt::Key_F:
        return chart ? BitBtn4 : BitBtn3;
    case Qt::Key_S:
        if (chart) return !BitBtn5->isHidden() ? BitBtn5 : Button13;
        return !BitBtn2->isHidden() ? BitBtn2 : Button11;
    case Qt::Key_D:
        if (chart) return !BitBtn6->isHidden() ? BitBtn6 : Button14;
        return !BitBtn1->isHidden() ? BitBtn1 : Button1;
    default:
        return nullptr;
    }
}

bool TECU::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier,
               alt = modifiers & Qt::AltModifier;
    const int tab = ShownTab();
    const int digit = KeyDigit(key, modifiers);

    if (ctrl && shift && alt) return true;
    if (ctrl && alt) return true;
    if (shift && alt) {
        const int dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
        const int lr = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
        if (tab == kTabChart) {
            ScrollBy(ScrollBox3, 0, dy);
            return true;
        }
        if (tab == kTabList) {
            ScrollBy(StringGrid1, 0, dy);
            ScrollBy(StringGrid2, 0, lr);
            return true;
        }
        if (tab == kTabExtra) {
            ScrollBy(StringGrid6, 0, dy);
            ScrollBy(StringGrid7, 0, lr);
            return true;
        }
        return false;
    }
    if (ctrl && shift) {
        if (tab == kTabChart && digit >= 1 && digit <= 8) ZoomChart(digit);
        return false;
    }
    if (shift) return true;
    if (alt) {
        QScrollArea* boxes[] = {ScrollBox1, ScrollBox2, ScrollBox4, ScrollBox5, ScrollBox6, ScrollBox7};
        QScrollArea* box = tab >= 0 && tab < 6 ? boxes[tab] : nullptr;
        switch (key) {
        case Qt::Key_Left: ScrollBy(box, -1, 0); break;
        case Qt::Key_Right: ScrollBy(box, 1, 0); break;
        case Qt::Key_Up: ScrollBy(box, 0, -1); break;
        case Qt::Key_Down: ScrollBy(box, 0, 1); break;
        case Qt::Key_S: DiagnosisKey(key, modifiers); break;
        case Qt::Key_Escape: close(); break;
        case Qt::Key_F4: return false;   // left to the system
        default: break;
        }
        return true;
    }
    if (ctrl) {
        if (digit >= 1 && digit <= 4) {
            PageControl2->setCurrentIndex(digit - 1);
            TabChanged();
        } else if ((digit == 5 || digit == 6) && PageControl2->isTabVisible(digit - 1)) {
            PageControl2->setCurrentIndex(digit - 1);
            TabChanged();
        }
        return false;
    }

    // No modifier: F1 and Esc go to the controls too.
    if (key == Qt::Key_F1 || key == Qt::Key_Escape) {
        DiagnosisKey(key, modifiers);
        return false;
    }
    switch (key) {
    case Qt::Key_F5:
        if (tab == kTabList) {
            ComboBox1->setFocus();
            ComboBox1->showPopup();
        } else if (tab == kTabChart) {
            ComboBox6->setFocus();
        }
        return false;
    case Qt::Key_F6:
        if (tab == kTabList) ComboBox2->setFocus();
        return false;
    case Qt::Key_F7:
        if (tab == kTabList) ComboBox3->setFocus();
        return false;
    case Qt::Key_Pause:
        if (tab == kTabChart) SpeedButton4Click();
        return false;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (tab == kTabChart) SpeedButton5Click();
        return false;
    case Qt::Key_Minus:
        if (tab == kTabChart) SpeedButton6Click();
        return false;
    case Qt::Key_F:
    case Qt::Key_S:
    case Qt::Key_D:
        if (tab == kTabList || tab == kTabChart) PressButton(KeyButton(key, tab == kTabChart));
        return false;
    default:
        break;
    }
    if (digit >= 0 && (tab == kTabList || tab == kTabChart)) {
        const int item = digit == 0 ? 9 : digit - 1;
        if (tab == kTabList) {
            ComboBox4->setCurrentIndex(item);
            ShowListSet();
            if (digit == 0) CheckParamList->setFocus();
        } else {
            ComboBox5->setCurrentIndex(item);
            ShowGraphSet();
            if (digit == 0) CheckParamList1->setFocus();
        }
    }
    return false;
}

void TECU::FormKeyUp(int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_S && key != Qt::Key_D && key != Qt::Key_F) return;
    const int tab = ShownTab();
    if (tab != kTabList && tab != kTabChart) return;
    if (QPushButton* b = KeyButton(key, tab == kTabChart)) b->setDown(false);
    ReleasePressed(tab == kTabList ? ComboBox1 : ComboBox6);
}

}  // namespace karvel
