// Main window of the programmer front end.
#include "brennwin/brenn.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "brennwin/About.h"
#include "brennwin/ViewLog.h"
#include "brennwin/bufview.h"
#include "brennwin/chipinfo.h"
#include "brennwin/formhooks.h"
#include "brennwin/helpwin.h"
#include "brennwin/operwin.h"
#include "platform/text/cp1251.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"

namespace brenn {

// One FormHooks for the whole program, made on first use. Every caller checks a hook before
// calling it, so a hook that is not set makes its item do nothing.
FormHooks& Hooks()
{
    static FormHooks h;
    return h;
}

namespace {
// All UI text passes through here, read as UTF-8.
QString U(const std::string& s) { return QString::fromUtf8(s); }
}  // namespace

// ---- dialogs --------------------------------------------------------------------------------

std::string BrennDialogs::OpenFileName(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent).toStdString();
}

std::string BrennDialogs::SaveFileName(QWidget* parent)
{
    // The overwrite question is asked by the window itself.
    return QFileDialog::getSaveFileName(parent, QString(), QString(), QString(), nullptr, QFileDialog::DontConfirmOverwrite)
        .toStdString();
}

// text is both the starting value and the result; it stays as it was on Cancel.
bool BrennDialogs::InputText(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& text)
{
    bool ok = false;
    const QString t = QInputDialog::getText(parent, U(caption), U(prompt), QLineEdit::Normal, U(text), &ok);
    if (ok) text = t.toStdString();
    return ok;
}

// The dialog counts pages from 1 and the caller counts from 0, so pages 1 to maxPage+1 are
// offered. Example: with maxPage 3, a range of 2 to 9 gives from 1 and to 3. Choosing all pages
// gives 0 to maxPage.
bool BrennDialogs::SetupPrinter(QWidget* parent, QPrinter& printer, int maxPage, int& from, int& to)
{
    QPrintDialog d(&printer, parent);
    d.setMinMax(1, maxPage + 1);
    d.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (d.exec() != QDialog::Accepted) return false;
    from = 0;
    to = maxPage;
    if (d.printRange() == QAbstractPrintDialog::PageRange) {
        from = std::max(d.fromPage() - 1, 0);
        to = std::min(d.toPage() - 1, maxPage);
    }
    return true;
}

// Each page holds one block: a header line with b*16 in five hex digits, then 128 lines of 16
// bytes. The pixel size starts at page height/130 (at least 6): a page 6500 pixels high starts at
// 50. It then shrinks until 130 line spacings fit, or until it reaches 6.
void PrintBuffer(const ChipBuffer& buf, QPrinter& printer, int from, int to)
{
    QPainter p(&printer);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // 129 lines (header and 128 lines of 16 bytes) fill one sheet.
    int px = std::max(page.height() / 130, 6);
    f.setPixelSize(px);
    while (px > 6 && QFontMetrics(f, &printer).lineSpacing() * 130 > page.height()) f.setPixelSize(--px);
    p.setFont(f);
    const int lh = QFontMetrics(f, &printer).lineSpacing();
    for (int b = from; b <= to; ++b) {
        if (b > from) printer.newPage();
        int y = lh;
        p.drawText(0, y, QString::fromStdString(HexStr(b * 16, 5)));
        const std::uint8_t* d = buf.BlockData(b);
        // A block with no data prints only its header.
        for (int j = 0; j < 128 && d; ++j) {
            std::string line = HexStr(j, 2) + "    ";
            for (int i = 0; i < 16; ++i) line += HexStr(d[j * 16 + i], 2);
            y += lh;
            p.drawText(0, y, QString::fromStdString(line));
        }
    }
}

// ---- construction ---------------------------------------------------------------------------

TForm1::TForm1(const std::string& tableDir, const std::string& startDir, std::shared_ptr<BrennDialogs> dlg, bool openPort,
               QWidget* parent)
    : QMainWindow(parent), dialogs(dlg ? std::move(dlg) : std::make_shared<BrennDialogs>())
{
    // The UI callbacks are bound before the table loads. They do nothing until built_ is set, so
    // status or progress calls made during loading are dropped; BuildUi later copies the stored
    // status texts.
    core.TableDir = tableDir;
    core.StartDirectory = startDir;
    core.st.Language = 1;
    core.DebugMode = 0;
    BindCore();
    // The language read here decides every text that BuildUi creates, so BuildUi has to run after
    // this call.
    core.LoadTypeTable();   // also reads brenn.cfg and with it the language
    BuildUi();
    built_ = true;
    PicShow();
    SetVisible();
    ShowWindow();
    View->FillStr(1);
    if (Hooks().Created) Hooks().Created(*this);
    // Without opening the port, the message and status calls run instead.
    if (openPort) {
        core.StartPort();
    } else {
        core.ShowMessageC();
        core.ShowMessageT();
    }
    // Model 4 and model 5 have their own names; any other model shows the Pro+ name.
    StatusBar1->SetText(0, U(core.st.Model == 4 ? (core.st.Language == 1 ? "Brenn-02" : "БРЕНН-02")
                             : core.st.Model == 5 ? (core.st.Language == 1 ? "Brenn-32" : "БРЕНН-32")
                                                  : (core.st.Language == 1 ? "Brenn Pro+" : "БРЕННПро+")));
    // Without a table, SetBusy(false) leaves every chip item disabled, because those items need
    // TableLoaded.
    if (!core.TableLoaded) SetBusy(false);
}

TForm1::~TForm1() = default;

void TForm1::BindCore()
{
    BrennUi& ui = core.ui;
    ui.SetStatus = [this](int panel, const std::string& t) {
        if (built_) StatusBar1->SetText(panel, U(t));
    };
    ui.MessageBox = [](const std::string& t) { plat::MessageBox("Brennwin", t, plat::MsgIcon::Information); };
    ui.ProcessMessages = []() { QCoreApplication::processEvents(); };
    ui.ProgressShow = [this](const std::string& name, int step) {
        if (built_) OperWindow->ShowFor(name, step);
    };
    ui.ProgressStep = [this]() {
        if (built_) OperWindow->Step();
    };
    ui.ProgressClose = [this]() {
        if (built_) OperWindow->Finish();
    };
    ui.ShowWindow = [this]() {
        if (built_) ShowWindow();
    };
    ui.SetVisible = [this]() {
        if (built_) SetVisible();
    };
    ui.PicShow = [this]() {
        if (built_) PicShow();
    };
    ui.FillStr = [this](int page) {
        if (built_) View->FillStr(page);
    };
    ui.BusyChanged = [this](bool b) {
        if (built_) SetBusy(b);
        // A close asked for while the operation ran is done now that it has ended (unless a
        // failure of a run that changes the chip dropped it: the program stays open to show it).
        if (!b && core.CloseRequested() && !shuttingDown_) QTimer::singleShot(0, this, [this]() { close(); });
    };
    // ReadConfigWords is bound only when its hook exists; otherwise the core's callback stays as
    // it was.
    if (Hooks().ReadConfigWords) ui.ReadConfigWords = [this]() { Hooks().ReadConfigWords(*this); };
}

QWidget* TForm1::BuildChipPanel()
{
    auto* w = new QWidget(this);
    auto* g = new QGridLayout(w);
    const bool en = core.st.Language == 1;
    auto cap = [&](const char* ru, const char* e) { return new QLabel(U(en ? e : ru), w); };
    auto val = [&]() {
        auto* l = new QLabel(w);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumWidth(80);
        return l;
    };
    Label9 = cap("Микросхема", "Device");
    LbRomStr = val();
    Label11 = cap("Напряжение", "Voltage");
    LbRomPgg_s = val();
    LbRomVcc_s = val();
    Label10 = cap("Алгоритм", "Algorithm");
    LbRomAlg_s = val();
    Label28 = cap("Размер ПЗУ", "ROM size");
    LbsizeROM = val();
    Label2 = new QLabel("x 8", w);
    Label4 = cap("Адрес(нач,кон)", "Addr(start,end)");
    lb_addr = val();
    le_addr = val();
    Label5 = cap("Размер буфера", "Buffer size");
    lbsize_b = val();
    Label7 = cap("Контр.сумма", "Checksum");
    lb_sum = val();
    Label3 = cap("Смещ. в буф.", "Offset of buffer");
    Ldisp_buf = val();
    Label1 = cap("Формат файла", "File format");
    LbFrm = val();
    Label18 = cap("Область устройства", "Device area");
    ComboBox9 = new QComboBox(w);
    Label19 = cap("Адаптер", "Adapter");
    ComboBox10 = new QComboBox(w);
    // The adapter row is built but hidden.
    Label19->hide();
    ComboBox10->hide();
    LabelD = new QLabel(w);
    LabelC = new QLabel(w);
    int r = 0;
    g->addWidget(Label9, r, 0);
    g->addWidget(LbRomStr, r++, 1, 1, 2);
    g->addWidget(Label11, r, 0);
    g->addWidget(LbRomPgg_s, r, 1);
    g->addWidget(LbRomVcc_s, r++, 2);
    g->addWidget(Label10, r, 0);
    g->addWidget(LbRomAlg_s, r++, 1, 1, 2);
    g->addWidget(Label28, r, 0);
    g->addWidget(LbsizeROM, r, 1);
    g->addWidget(Label2, r++, 2);
    g->addWidget(Label4, r, 0);
    g->addWidget(lb_addr, r, 1);
    g->addWidget(le_addr, r++, 2);
    g->addWidget(Label5, r, 0);
    g->addWidget(lbsize_b, r++, 1);
    g->addWidget(Label7, r, 0);
    g->addWidget(lb_sum, r++, 1);
    g->addWidget(Label3, r, 0);
    g->addWidget(Ldisp_buf, r++, 1);
    g->addWidget(Label1, r, 0);
    g->addWidget(LbFrm, r++, 1);
    g->addWidget(Label18, r, 0);
    g->addWidget(ComboBox9, r++, 1, 1, 2);
    g->addWidget(Label19, r, 0);
    g->addWidget(ComboBox10, r++, 1, 1, 2);
    g->addWidget(LabelD, r, 1);
    g->addWidget(LabelC, r++, 2);
    g->setRowStretch(r, 1);
    // activated is emitted only for a choice the user makes, so PicShow refilling and setting the
    // index does not call Code_Data.
    connect(ComboBox9, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { ComboBox9Change(i); });
    return w;
}

void TForm1::BuildUi()
{
    const bool en = core.st.Language == 1;
    // The English text is used only when Language is 1 and an English text is given; a null
    // English text falls back to the Russian one.
    auto T = [en](const char* ru, const char* e) { return U(en && e ? e : ru); };
    setWindowTitle("Brennwin");
    QMenuBar* mb = menuBar();
    auto act = [&](QMenu* m, const char* ru, const char* e, const QKeySequence& key, std::function<void()> fn) {
        QAction* a = m->addAction(T(ru, e));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [fn]() { fn(); });
        return a;
    };
    auto hidden = [&](QAction* a) {
        a->setVisible(false);
        return a;
    };
    // The hidden items: no menu shows them, their keys work on the whole window. (An action
    // that is not visible has no working shortcut, so they are visible actions of the window
    // that no menu holds.)
    auto secret = [&](const char* name, const QKeySequence& key, std::function<void()> fn) {
        auto* a = new QAction(U(name), this);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, [fn]() { fn(); });
        addAction(a);
        return a;
    };

    QMenu* set = mb->addMenu(T("Установить", "Set"));
    SetType = act(set, "Выбор микросхемы", "Select Device", QKeySequence("Ctrl+T"), [this] { SetTypeClick(); });
    SetAddr = act(set, "Установка адресов", "Set Addresses", {}, [this] { SetAddrClick(); });
    Prg_Vpp = act(set, "Настройка параметров", "Program algorithm", QKeySequence("Ctrl+P"), [this] {
        if (Hooks().ProgParams) Hooks().ProgParams(*this);
    });
    SetOfBuf = act(set, "Смещение в буфере", "Offset of buffer", {}, [this] { SetOfBufClick(); });
    QMenu* model = set->addMenu(T("Выбор модели", "Model of the programmer"));
    N3 = act(model, "Бренн Про+", "Brenn Pro", {}, [this] { ModelClick(3); });
    N021 = act(model, "Бренн-02", nullptr, {}, [this] { ModelClick(4); });
    N321 = act(model, "Бренн-32", nullptr, {}, [this] { ModelClick(5); });
    QMenu* com = set->addMenu(T("Последовательный порт", "Communication Port"));
    COM_1 = act(com, "COM1", nullptr, {}, [this] { core.SelectPort(0); });
    COM_2 = act(com, "COM2", nullptr, {}, [this] { core.SelectPort(1); });
    COM_3 = act(com, "COM3", nullptr, {}, [this] { core.SelectPort(2); });
    COM_4 = act(com, "COM4", nullptr, {}, [this] { core.SelectPort(3); });
    QMenu* spd = set->addMenu(T("Установка скорости", "Change Baud Rate"));
    Spd9600 = act(spd, "9600", nullptr, {}, [this] { core.ChcSpd(0); });
    Spd57600 = act(spd, "57600", nullptr, {}, [this] { core.ChcSpd(1); });
    Spd115200 = act(spd, "115200", nullptr, {}, [this] { core.ChcSpd(2); });
    Spd230400 = act(spd, "230400", nullptr, {}, [this] { core.ChcSpd(4); });
    // The 460800 item is hidden from the speed menu, but SetBusy still enables and disables it
    // with the others.
    Spd460800 = hidden(act(spd, "460800", nullptr, {}, [this] { core.ChcSpd(8); }));
    N7 = secret("Смена прошивки", QKeySequence("Ctrl+U"), [this] { core.N7Click(); });
    N12 = secret("Переключить программу", QKeySequence("Ctrl+R"), [this] { core.N12Click(); });
    Cprog = act(set, "Повтор записи", nullptr, QKeySequence("Ctrl+Q"), [this] { core.CprogClick(); });
    N5 = secret("Тест", QKeySequence("Ctrl+A"), [this] { core.N5Click(); });
    PrintListSh = secret("PrintListSh", QKeySequence("Ctrl+N"), [this] {
        if (Hooks().PrintListSh) Hooks().PrintListSh(*this);
    });
    PrintListAd = secret("PrintListAd", QKeySequence("Ctrl+K"), [this] {
        if (Hooks().PrintListAd) Hooks().PrintListAd(*this);
    });
    Wr_log = secret("Запись в журнал", QKeySequence("Ctrl+G"), [this] { core.ToggleLogFile(); });
    // Switches DebugMode between 0 and 1.
    RegOtl = secret("Режим отладки", QKeySequence("Ctrl+O"), [this] { core.DebugMode = 1 - core.DebugMode; });
    Dthcb1 = secret("Версия прошивки", QKeySequence("Ctrl+Z"), [this] { core.Dthcb1Click(); });
    N6 = act(set, " Русский->Английский", "English->Russian", {}, [this] { N6Click(); });
    Demo_mode = act(set, "Демо режим", "Demo", {}, [this] { core.Demo_modeClick(); });
    Prg_exit = act(set, "Выход", "Exit", {}, [this] { close(); });

    QMenu* file = mb->addMenu(T("Направить", "File"));
    LoadFile = act(file, "Чтение файла", "Load", QKeySequence("F3"), [this] { LoadFileClick(); });
    SaveFile = act(file, "Запись в файл", "Save", QKeySequence("F4"), [this] { SaveFileClick(); });
    FileOffsetItem = act(file, "Начало файла", "Offset from the beginning of a file", {}, [this] { FileOffsetClick(); });
    QMenu* fmt = file->addMenu(T("Определить формат", "File format"));
    FmtBin = act(fmt, "Бинарный (.BIN)", "Binary", {}, [this] { core.FileFormat = 1; ShowWindow(); });
    FmtHex = act(fmt, "Шестнадцатеричный (.HEX)", "Hex(Intel)", {}, [this] { core.FileFormat = 2; ShowWindow(); });
    PrintItem = act(file, "Печать", "Print", {}, [this] { PrintClick(); });

    QMenu* wr = mb->addMenu(T("Записать", "Write_Commands"));
    WriteRom = act(wr, "Программирование ПЗУ", "Program", QKeySequence("F5"), [this] { core.WriteRomClick(); });
    ClearRom = act(wr, "Стирание", "Erase", QKeySequence("Ctrl+F4"), [this] { core.ClearRomClick(); });
    CompRom = act(wr, "Сравнение ПЗУ с буфером", "Compare", QKeySequence("F6"), [this] { core.CompRomClick(); });
    SetBit = wr->addMenu(T("Установить бит секретности", "Lock Bits"));
    N11 = act(SetBit, "Бит защиты 1", "Bit 1", {}, [this] { core.N11Click(); });
    N121 = act(SetBit, "Биты защиты 1,2", "Bit 1,2", {}, [this] { core.N121Click(); });
    N1231 = act(SetBit, "Биты защиты 1,2,3", "Bit 1,2,3", {}, [this] { core.N1231Click(); });
    TestRAM = act(wr, "Тестирование ОЗУ", "Test RAM", QKeySequence("Ctrl+F2"), [this] { core.TestRAMClick(); });
    Mode_SDP = act(wr, "Оключить SDP", "Mode SDP", {}, [this] { core.Mode_SDPClick(); });
    Set_BBL = wr->addMenu(T("Установить \"boot block lockout\" ", "Set Boot Block Lockout"));
    L_BBL = act(Set_BBL, "Нижний блок", "Low", {}, [this] { core.Setup_BBL(0); });
    H_BBL = act(Set_BBL, "Верхний блок", "High", {}, [this] { core.Setup_BBL(1); });
    setX2 = act(wr, "Установить режим x2", nullptr, {}, [this] { core.setX2Click(); });
    SetCfg = act(wr, "Установить конфигурацию", "Set Fuse/CFGW", {}, [this] {
        if (Hooks().SetConfig) Hooks().SetConfig(*this);
    });

    QMenu* rd = mb->addMenu(T("Прочитать", "Read_Commands"));
    ReadRom = act(rd, "Чтение ПЗУ в буфер", "Read", QKeySequence("F7"), [this] { core.ReadRomClick(); });
    ReadNull = act(rd, "Проверка чистоты", "Blank Check", QKeySequence("F8"), [this] { core.ReadNullClick(); });
    ReadId = act(rd, "Чтение идентификатора", "Read ID", QKeySequence("Ctrl+F3"), [this] {
        if (Hooks().ReadId) Hooks().ReadId(*this);
    });
    Flash1 = act(rd, "Автоопределение Flash", "Autodetect Flash", {}, [] {});
    Read_bbl = act(rd, "Проверка \"Lockout\"", "Read Boot Block Lockout", {}, [this] { core.Read_bblClick(); });
    ReadCfg = act(rd, "Считать конфигурацию", "Read Fuse/CFGW", {}, [this] {
        if (Hooks().ReadConfig) Hooks().ReadConfig(*this);
    });

    QMenu* view = mb->addMenu(T("Просмотреть", "View"));
    ViewBuf = act(view, "Операции с буфером", "View Buffer", QKeySequence("F2"), [this] {
        if (Hooks().BufferOps) Hooks().BufferOps(*this);
    });
    ViewLogItem = act(view, "Журнал", "View Log", QKeySequence("Ctrl+L"), [this] { ViewLogClick(); });

    QMenu* hm = mb->addMenu(T("Помощь", "Help"));
    HelpItem = act(hm, "Справка", "Help Topics", QKeySequence("F1"), [this] { HelpClick(); });
    AboutItem = act(hm, "О программе", "About", {}, [this] { AboutBox->show(); });

    // Tool bar.
    QToolBar* tb = addToolBar("tools");
    tb->setMovable(false);
    // Caption (Russian, English) and hint (Russian, English: the Russian one where it has none).
    auto btn = [&](const char* capRu, const char* capEn, const char* ru, const char* e, std::function<void()> fn) {
        auto* b = new QToolButton(tb);
        b->setText(T(capRu, capEn));
        b->setToolTip(T(ru, e));
        connect(b, &QToolButton::clicked, this, [fn]() { fn(); });
        tb->addWidget(b);
        return b;
    };
    Chc_chip = btn("Микросхема", "Device", "Выбор микросхемы", "Select Device", [this] { SetTypeClick(); });
    Ch_Sp = btn("Скорость", "Baud", "Установка скорости", "Change Speed", [this] { Ch_SpClick(); });
    tb->addSeparator();
    ld_file = btn("Открыть", "Load", "Чтение файла", "Load File", [this] { LoadFileClick(); });
    sv_file = btn("Сохранить", "Save", "Запись в файл", "Save File", [this] { SaveFileClick(); });
    pr_buf = btn("Печать", "Print", "Печать", "Print Buffer", [this] { PrintClick(); });
    tb->addSeparator();
    wr_chip = btn("Запись", "Prog", "Программирование ПЗУ", "Program", [this] { core.WriteRomClick(); });
    cl_chip = btn("Стереть", "Erase", "Стирание", "Erase", [this] { core.ClearRomClick(); });
    cmp_chip = btn("Сравнить", "Comp", "Сравнение ПЗУ", "Compare", [this] { core.CompRomClick(); });
    Lock_bits = btn("Защита", "Lock", "Установка бита секретности", "Lock Bits", [this] { core.SetBitClick(); });
    autoprg = btn("Авто", "Auto", "Автопрограммирование", nullptr, [this] { core.autoprgClick(); });
    setcfgw = btn("Зап.конф.", "SetCfg", "Записать конфигурацию", "Set Fuse/CFGW", [this] {
        if (Hooks().SetConfig) Hooks().SetConfig(*this);
    });
    tb->addSeparator();
    rd_chip = btn("Чтение", "Read", "Чтение ПЗУ", "Read", [this] { core.ReadRomClick(); });
    vr_null = btn("Чистота", "Blank", "Проверка чистоты", "Blank check", [this] { core.ReadNullClick(); });
    rd_id = btn("ID", "ID", "Чтение идентификатора", "Read ID", [this] {
        if (Hooks().ReadId) Hooks().ReadId(*this);
    });
    ReadCfgw = btn("Чт.конф.", "RdCfg", "Считать конфигурацию", "Read Fuse/CFGW", [this] {
        if (Hooks().ReadConfig) Hooks().ReadConfig(*this);
    });
    tb->addSeparator();
    view_bf = btn("Буфер", "Buffer", "Операции с буфером", "View buffer", [this] {
        if (Hooks().BufferOps) Hooks().BufferOps(*this);
    });
    hlp_pr = btn("Справка", "Help", "Справка", "Help", [this] { HelpClick(); });

    // Central area: chip panel, buffer view or configuration panel.
    auto* central = new QWidget(this);
    auto* h = new QHBoxLayout(central);
    h->addWidget(BuildChipPanel());
    auto* right = new QVBoxLayout;
    auto* switches = new QHBoxLayout;
    BufBut = new QPushButton(T("Буфер", "Buffer"), central);
    CfgwBut = new QPushButton(T("Конфигурация", "Configuration"), central);
    switches->addWidget(BufBut);
    switches->addWidget(CfgwBut);
    switches->addStretch(1);
    right->addLayout(switches);
    Area = new QStackedWidget(central);
    View = new BufferView(core, Area);
    // The configuration page comes from the ConfigPanel hook; without that hook it is an empty
    // widget.
    ConfigPanel = Hooks().ConfigPanel ? Hooks().ConfigPanel(*this) : new QWidget(Area);
    Area->addWidget(View);
    Area->addWidget(ConfigPanel);
    right->addWidget(Area);
    h->addLayout(right, 1);
    connect(BufBut, &QPushButton::clicked, this, [this] { Area->setCurrentWidget(View); });
    connect(CfgwBut, &QPushButton::clicked, this, [this] { Area->setCurrentWidget(ConfigPanel); });
    setCentralWidget(central);

    resize(1240, 560);
    const int w = width();
    // The panel widths come from the width after the resize: 1240 gives 177, 103, 124 and 992.
    StatusBar1 = new plat::StatusBar({w / 7, w / 12, w / 10, (w / 5) * 4}, this);
    statusBar()->addWidget(StatusBar1, 1);
    // The starting texts come from StatusText because SetStatus calls made before built_ was set
    // were dropped.
    for (int i = 0; i < 4; ++i) StatusBar1->SetText(i, U(core.StatusText[i]));

    // These dialogs are created once here and reused for the life of the window.
    OperWindow = new TOperWindow(core.st, this);
    ViewL = new TViewL(core.st.Language, this);
    AboutBox = new TAboutBox(core.st.Language, this);
}

// ---- chip panel -----------------------------------------------------------------------------

void TForm1::PicShow()
{
    // The area list is refilled each time and the current row is clamped: DeviceArea 5 with three
    // items selects row 2, and a negative value selects row 0.
    const BrennCore::AreaSelector a = core.AreaSelectorState();
    ComboBox9->clear();
    for (const auto& s : a.Items) ComboBox9->addItem(U(s));
    ComboBox9->setVisible(a.Visible);
    Label18->setVisible(a.Visible);
    ComboBox9->setEnabled(a.Enabled);
    if (!a.Items.empty()) ComboBox9->setCurrentIndex(std::clamp(core.st.DeviceArea, 0, static_cast<int>(a.Items.size()) - 1));
    if (Hooks().PicShow) Hooks().PicShow(*this);
}

void TForm1::ShowWindow()
{
    // Only the voltage and algorithm labels' current text is passed in as the previous panel;
    // ComputeChipPanel works out every other field afresh.
    ChipPanel prev;
    prev.LbRomPgg_s = LbRomPgg_s->text().toStdString();
    prev.LbRomVcc_s = LbRomVcc_s->text().toStdString();
    prev.LbRomAlg_s = LbRomAlg_s->text().toStdString();
    const ChipPanel p = ComputeChipPanel(core, prev);
    LbFrm->setText(U(p.LbFrm));
    LbRomStr->setText(U(p.LbRomStr));
    LbRomPgg_s->setText(U(p.LbRomPgg_s));
    LbRomVcc_s->setText(U(p.LbRomVcc_s));
    LbRomAlg_s->setText(U(p.LbRomAlg_s));
    lbsize_b->setText(U(p.lbsize_b));
    lb_sum->setText(U(p.lb_sum));
    lb_addr->setText(U(p.lb_addr));
    le_addr->setText(U(p.le_addr));
    Ldisp_buf->setText(U(p.Ldisp_buf));
    LbsizeROM->setText(U(p.LbsizeROM));
    Label2->setText(U(p.Label2));
    LabelD->setText(U(p.LabelD));
    LabelC->setText(U(p.LabelC));
    // Each tool button needs both its chip flag and a loaded table with no operation running.
    const bool ready = core.TableLoaded && !core.Busy();
    auto en = [&](QToolButton* b, bool on) { b->setEnabled(on && ready); };
    en(wr_chip, p.wr_chip);
    en(cl_chip, p.cl_chip);
    en(setcfgw, p.setcfgw);
    en(ReadCfgw, p.ReadCfgw);
    en(cmp_chip, p.cmp_chip);
    en(Lock_bits, p.Lock_bits);
    en(rd_chip, p.rd_chip);
    en(vr_null, p.vr_null);
    en(rd_id, p.rd_id);
    // The Configuration switch depends only on the table being loaded, not on whether an operation
    // is running.
    CfgwBut->setEnabled(p.CfgwBut && core.TableLoaded);
    // A chip without configuration has nothing to show there: back to the buffer.
    if (!CfgwBut->isEnabled() && Area->currentWidget() == ConfigPanel) Area->setCurrentWidget(View);
}

void TForm1::SetVisible()
{
    const ChipMenus m = ComputeChipMenus(core);
    setX2->setVisible(m.setX2);
    SetCfg->setVisible(m.SetCfg);
    ReadCfg->setVisible(m.ReadCfg);
    TestRAM->setVisible(m.TestRAM);
    Flash1->setVisible(m.Flash1);
    SetBit->menuAction()->setVisible(m.SetBit);
    ReadId->setVisible(m.ReadId);
    Set_BBL->menuAction()->setVisible(m.Set_BBL);
    Mode_SDP->setVisible(m.Mode_SDP);
    Read_bbl->setVisible(m.Read_bbl);
}

void TForm1::SetBusy(bool busy)
{
    // Chip items need a loaded table and no operation running. The file, language and model items
    // below need only that no operation is running, so they work without a table.
    const bool chip = core.TableLoaded && !busy;
    for (QAction* a : {SetType, SetAddr, Prg_Vpp, SetOfBuf, COM_1, COM_2, COM_3, COM_4, Spd9600, Spd57600, Spd115200,
                       Spd230400, Spd460800, N7, N12, Cprog, N5, Dthcb1, Demo_mode, WriteRom, ClearRom, CompRom, N11,
                       N121, N1231, TestRAM, Mode_SDP, L_BBL, H_BBL, setX2, SetCfg, ReadRom, ReadNull, ReadId,
                       Read_bbl, ReadCfg, PrintListSh, PrintListAd, ViewBuf})
        a->setEnabled(chip);
    // The language and model items ask in a box of their own: not while the programmer talks.
    for (QAction* a : {LoadFile, SaveFile, FileOffsetItem, FmtBin, FmtHex, PrintItem, N6, N3, N021, N321})
        a->setEnabled(!busy);
    for (QToolButton* b : {Chc_chip, Ch_Sp, autoprg, view_bf}) b->setEnabled(chip);
    for (QToolButton* b : {ld_file, sv_file, pr_buf}) b->setEnabled(!busy);
    // The area list also follows the area selector's own Enabled flag.
    ComboBox9->setEnabled(chip && core.AreaSelectorState().Enabled);
    View->setEnabled(!busy);
    // The configuration lists, boxes and ID field: an operation may be filling them.
    ConfigPanel->setEnabled(!busy);
    // ShowWindow reads core.Busy() itself rather than the busy argument.
    ShowWindow();  // tool buttons of the chip
}

// ---- handlers -------------------------------------------------------------------------------

void TForm1::SetTypeClick()
{
    if (core.Busy()) return;
    core.ShowMessageS("");
    if (!core.TableLoaded) {
        core.ShowMessageS(core.TableError);
        return;
    }
    ChosenType c;
    bool ok = false;
    if (Hooks().ChipDialog) {
        ok = Hooks().ChipDialog(*this, c);
    } else {
        // Without the selection dialog: the chip types by name.
        QStringList names;
        // Types are numbered from 1 to TypeCount. The starting row is CurrentType-1, with a
        // minimum of 0.
        for (int k = 1; k <= core.types.TypeCount; ++k) names << U(core.types.At(k).Name);
        bool accepted = false;
        const QString pick = QInputDialog::getItem(this, U(core.Tx("Выбор микросхемы", "Select chip")),
                                                   U(core.Tx("Тип", "Device types")), names,
                                                   std::max(core.st.CurrentType - 1, 0), false, &accepted);
        if (accepted) {
            // indexOf finds the first matching name, so types with the same name map to the first
            // of them. The name is cut to 12 characters. A cancelled dialog applies nothing.
            c.TypeIndex = static_cast<int>(names.indexOf(pick)) + 1;
            c.Name = core.types.Valid(c.TypeIndex) ? core.types.At(c.TypeIndex).Name.substr(0, 12) : std::string();
            ok = true;
        }
    }
    if (ok) core.ApplyChoice(c);
}

namespace {
// Asks until the entry is hexadecimal and `valid` accepts it; false on Cancel.
bool AskHex(BrennDialogs& d, QWidget* parent, const std::string& caption, const std::string& prompt,
            const std::function<bool(int)>& valid, int& value)
{
    // text is kept between tries, so a rejected entry is shown again. An empty entry never passes,
    // and the loop ends only on a valid value or on Cancel.
    std::string text;
    for (;;) {
        if (!d.InputText(parent, caption, prompt, text)) return false;
        int v = 0, err = 0;
        HexVal(text, v, err);
        if (err == 0 && !text.empty() && valid(v)) {
            value = v;
            return true;
        }
    }
}
}  // namespace

void TForm1::SetAddrClick()
{
    if (core.Busy() || !core.TableLoaded) return;
    ProgrammerState& st = core.st;
    const bool en = st.Language == 1;
    const int alg = st.Algorithm;
    // The page size is 264 shifted by the low two bits of AlgOption3: 264, 528, 1056 or 2112.
    const int pageSize = 264 << (st.AlgOption3 & 3);
    // Algorithm 57 asks in pages and algorithm 58 in 2K blocks; the others ask in bytes.
    const std::string unit = alg == 57 ? (en ? "page" : "страницы") : alg == 58 ? (en ? "block 2k" : "блока 2к") : "";
    // Example: a DeviceSize of 540672 with a page size of 264 gives 2048 pages, so upper is 7FF.
    const int upper = alg == 57 ? st.DeviceSize / pageSize - 1 : st.DeviceSize - 1;
    const std::string caption = en ? "Enter :" : "Введите :";
    const std::string p1 = std::string(en ? " Device start " : " Начальный адрес ") + unit + " : " + "( " + "000000" +
                           " - " + HexStr(upper, 6) + " )";
    int first = 0;
    const bool ok1 = AskHex(*dialogs, this, caption, p1, [&](int v) {
        if (alg == 57) return v < st.DeviceSize / pageSize;
        // For algorithm 58 the start must be a multiple of 800 hex.
        if (alg == 58) return v % 0x800 == 0 && v < st.DeviceSize;
        return v < st.DeviceSize;
    }, first);
    if (!ok1) return;
    // The old start is saved so that cancelling the second question leaves both addresses as they
    // were.
    const int oldStart = core.StartAddress;
    // A page number becomes a byte address: page 3 with 264-byte pages gives 792.
    core.StartAddress = alg == 57 ? first * pageSize : first;
    const std::string base = alg == 58 ? (en ? " Device end   : " : " Конечный адрес   : ")
                                       : std::string(en ? " Device end  " : " Конечный адрес  ") + unit + ": ";
    const std::string p2 = base + "( " + HexStr(first, 6) + " - " + HexStr(upper, 6) + " )";
    int second = 0;
    const bool ok2 = AskHex(*dialogs, this, caption, p2, [&](int v) {
        // For algorithm 57 the end page must not come before the start page.
        if (alg == 57) return v < st.DeviceSize / pageSize && v >= core.StartAddress / pageSize;
        if (v >= st.DeviceSize || v < core.StartAddress) return false;
        // For algorithm 49 the span end-start must be odd, which is an even byte count: start 0
        // with end FF passes, and end FE is rejected.
        if (alg == 49 && (v - core.StartAddress) % 2 == 0) return false;
        return true;
    }, second);
    if (!ok2) {
        core.StartAddress = oldStart;
        return;
    }
    // For algorithm 57 the end becomes the last byte of that page: page 3 with 264-byte pages
    // gives 1055.
    core.EndAddress = alg == 57 ? (second + 1) * pageSize - 1 : second;
    ShowWindow();
}

void TForm1::SetOfBufClick()
{
    if (core.Busy()) return;
    const bool en = core.st.Language == 1;
    int v = 0;
    // The offset must be below UsedLength, so with an empty buffer no non-negative entry passes
    // and only Cancel ends the question.
    if (AskHex(*dialogs, this, en ? "Enter :" : "Введите :", en ? " Offset in the buffer : " : " Смещение в буфере : ",
               [this](int x) { return x < core.buf.UsedLength; }, v))
        core.SetBufferOffset(v);
}

void TForm1::FileOffsetClick()
{
    if (core.Busy()) return;
    const bool en = core.st.Language == 1;
    int v = 0;
    if (AskHex(*dialogs, this, en ? "Enter :" : "Введите :", en ? " Оffset in a file : " : " Смещение в файле : ",
               [](int) { return true; }, v)) {
        core.FileOffset = v;
        ShowWindow();
    }
}

void TForm1::LoadFileClick()
{
    if (core.Busy()) return;
    core.ShowMessageS("");
    const std::string name = dialogs->OpenFileName(this);
    if (name.empty()) return;
    // LoadFile runs under a BusyGuard on the core, which is released when the handler returns.
    BusyGuard busy(core);
    core.LoadFile(name);
}

void TForm1::SaveFileClick()
{
    if (core.Busy()) return;
    core.ShowMessageS("");
    const std::string name = dialogs->SaveFileName(this);
    if (name.empty()) return;
    // The file dialog was told not to ask about overwriting, so the question is asked here; only
    // Yes goes on to save.
    if (QFileInfo::exists(QString::fromStdString(name))) {
        const std::string q = "OK to overwrite " + name;
        if (plat::MessageBox("Brennwin", q, plat::MsgIcon::Question, plat::MsgButtons::YesNoCancel) != plat::MsgAnswer::Yes)
            return;
    }
    BusyGuard busy(core);
    core.SaveFile(name);
}

void TForm1::PrintClick()
{
    if (core.Busy()) return;
    core.ShowMessageS("");
    // maxPage is the number of blocks, rounded up, minus one. Two blocks plus one byte gives 2,
    // and an empty buffer gives 0.
    const int maxPage = std::max((core.buf.UsedLength + ChipBuffer::kBlockSize - 1) / ChipBuffer::kBlockSize - 1, 0);
    QPrinter printer;
    int from = 0, to = maxPage;
    if (!dialogs->SetupPrinter(this, printer, maxPage, from, to)) return;
    // The empty buffer is checked only after the print dialog has closed.
    if (core.buf.UsedLength == 0) {
        core.ShowMessageS("Ошибка ! Буфер пуст.");
        return;
    }
    // The last page is also limited to the last block the buffer holds.
    to = std::min(to, core.buf.BlockCount() - 1);
    PrintBuffer(core.buf, printer, from, to);
}

void TForm1::Ch_SpClick()
{
    // The button cycles the speed 0 to 1, 1 to 2, and 2 back to 0. Speed indices 4 and 8 are left
    // as they are.
    const int s = core.st.SpeedIndex;
    if (s == 4 || s == 8) return;
    core.ChcSpd(s == 0 ? 1 : s == 1 ? 2 : 0);
}

void TForm1::N6Click()
{
    plat::MessageBox("Brennwin", core.Tx("Чтобы переключить язык необходимо перезапустить программу",
                                         "At change language it is necessary restart the program"),
                     plat::MsgIcon::Information);
    // Switches the stored language between 0 and 1. The window's texts stay as BuildUi made them.
    core.st.Language = 1 - core.st.Language;
}

void TForm1::ShowMessageCh()
{
    plat::MessageBox("Brennwin", core.Tx("При смене модели программатора нужно перезапустить программу",
                                         "At change model it is necessary restart the program"),
                     plat::MsgIcon::Information);
}

void TForm1::ModelClick(int model)
{
    // Only the stored model changes; the message asks for a restart.
    core.st.Model = model;
    ShowMessageCh();
}

void TForm1::ComboBox9Change(int index)
{
    if (core.Busy()) return;
    // Any row other than 0 clears the data step of the auto sequence before Code_Data runs.
    if (index > 0) core.AutoSteps[StepData] = 0;
    core.Code_Data(index);
}

void TForm1::ViewLogClick()
{
    // Closing first, then refilling and showing, brings the log back up with its current lines
    // even when it is already open.
    ViewL->close();
    ViewL->ShowLines(core.MessageLog);
    ViewL->show();
}

void TForm1::HelpClick()
{
    // The help window is created on first use and then reused.
    if (!help_) help_ = new THelpWindow(core.TableDir, core.st.Language, this);
    help_->show();
    help_->raise();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    // While an operation runs, the close is recorded and the event ignored; BusyChanged closes the
    // window once the operation ends. shuttingDown_ is set during Shutdown so that a close
    // arriving then records nothing.
    if (core.Busy()) {
        // Kept and done when the operation has ended. A close while the program shuts down
        // (its speed command waits) is the same close.
        if (!shuttingDown_) core.RequestClose();
        e->ignore();
        return;
    }
    shuttingDown_ = true;
    core.Shutdown();
    shuttingDown_ = false;
    e->accept();
}

}  // namespace brenn
