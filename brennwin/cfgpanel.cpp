/*
 * Builds one widget with three areas, all hidden when construction ends: a PIC16 grid of nine
 * labelled lists with an ID box and config-word labels, a PIC18 grid of three lists plus one check
 * box per PicConfig box, and side-by-side AVR fuse and lock groups. ShowPic and ShowAvr copy a
 * PicConfig or AvrFusePanel model into the widgets and make the matching area visible. TakePic and
 * TakeAvr read the user's choices back into the same model. ShowAvr shows its groups without
 * hiding the PIC areas, so HideAll has to come first when the panel is switched.
 */
#include "brennwin/cfgpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "brennwin/avrfuse.h"
#include "brennwin/picconf.h"
#include "brennwin/prgcom.h"

namespace brenn {

namespace {
// QString::fromStdString reads the bytes as UTF-8.
QString U(const std::string& s) { return QString::fromStdString(s); }

// Names and default captions of the 21 fuse boxes: eight low, eight high and five extended. The
// index matches FuseBox and the fuse arrays of AvrFusePanel.
constexpr const char* kFuseIds[21] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "h0", "h1", "h2",
                                      "h3", "h4", "h5", "h6", "h7", "E0", "E1", "E2", "E3", "E4"};
// Same index as LockBox and AvrFusePanel::Lock.
constexpr const char* kLockIds[6] = {"LB1", "LB2", "BLB01", "BLB02", "BLB11", "BLB12"};

// Replaces the items and selects index, clamped to the list; for example, index 9 on three items
// selects item 2. With no items nothing is selected. Signals are blocked so that the refill fires
// no currentIndexChanged.
void Fill(QComboBox* c, const std::vector<std::string>& items, int index)
{
    c->blockSignals(true);
    c->clear();
    for (const std::string& s : items) c->addItem(U(s));
    if (!items.empty()) c->setCurrentIndex(std::clamp(index, 0, static_cast<int>(items.size()) - 1));
    c->blockSignals(false);
}
}  // namespace

TCfgPanel::TCfgPanel(QWidget* parent) : QWidget(parent)
{
    auto* top = new QVBoxLayout(this);

    // PIC16.
    Pic16Panel = new QWidget(this);
    auto* g16 = new QGridLayout(Pic16Panel);
    // Rows 0 to 8 hold the nine label/list pairs; their texts and items come from ShowPic.
    for (int i = 0; i < 9; ++i) {
        PicLabel[static_cast<std::size_t>(i)] = new QLabel(Pic16Panel);
        PicList[static_cast<std::size_t>(i)] = new QComboBox(Pic16Panel);
        PicList[static_cast<std::size_t>(i)]->setMinimumWidth(260);
        g16->addWidget(PicLabel[static_cast<std::size_t>(i)], i, 0);
        g16->addWidget(PicList[static_cast<std::size_t>(i)], i, 1);
    }
    IdLabel = new QLabel("ID", Pic16Panel);
    IdBox = new QLineEdit("FFFF", Pic16Panel);
    IdBox->setMaxLength(4);
    IdBox->setMaximumWidth(80);
    // The validator accepts at most four hex digits. The textEdited handler uppercases them and
    // restores the cursor, which setText would otherwise move to the end. textEdited fires only on
    // user edits, not on setText, so the handler does not trigger itself.
    IdBox->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,4}"), IdBox));
    connect(IdBox, &QLineEdit::textEdited, IdBox, [this](const QString& t) {
        const int pos = IdBox->cursorPosition();
        IdBox->setText(t.toUpper());
        IdBox->setCursorPosition(pos);
    });
    CfgwCaption = new QLabel("Cfgw", Pic16Panel);
    CfgwValue = new QLabel(Pic16Panel);
    CfgwValue->setFrameShape(QFrame::Panel);
    CfgwValue->setFrameShadow(QFrame::Sunken);
    DebugWord = new QLabel(Pic16Panel);
    g16->addWidget(IdLabel, 9, 0);
    g16->addWidget(IdBox, 9, 1, Qt::AlignLeft);
    g16->addWidget(CfgwCaption, 10, 0);
    g16->addWidget(CfgwValue, 10, 1, Qt::AlignLeft);
    g16->addWidget(DebugWord, 11, 1, Qt::AlignLeft);
    // The stretch row and column keep the widgets packed at the top left.
    g16->setRowStretch(12, 1);
    g16->setColumnStretch(2, 1);
    top->addWidget(Pic16Panel);

    // PIC18.
    Pic18Panel = new QWidget(this);
    auto* g18 = new QGridLayout(Pic18Panel);
    Fosc = new QComboBox(Pic18Panel);
    Borv = new QComboBox(Pic18Panel);
    Wdtps = new QComboBox(Pic18Panel);
    g18->addWidget(new QLabel("FOSC", Pic18Panel), 0, 0);
    g18->addWidget(Fosc, 0, 1, 1, 2);
    g18->addWidget(new QLabel("BORV", Pic18Panel), 1, 0);
    g18->addWidget(Borv, 1, 1, 1, 2);
    g18->addWidget(new QLabel("WDTPS", Pic18Panel), 2, 0);
    g18->addWidget(Wdtps, 2, 1, 1, 2);
    // A temporary PicConfig built with BuildPic18(0) only supplies the number and captions of the
    // PIC18 check boxes. They are placed three per row, starting at row 3.
    PicConfig shape;
    shape.BuildPic18(0);
    int r = 3, col = 0;
    for (const PicConfig::Box& b : shape.Pic18Boxes) {
        auto* box = new QCheckBox(U(b.Caption), Pic18Panel);
        Pic18Box.push_back(box);
        g18->addWidget(box, r, col);
        if (++col == 3) {
            col = 0;
            ++r;
        }
    }
    Pic18Bytes = new QLabel(Pic18Panel);
    Pic18Bytes->setFrameShape(QFrame::Panel);
    Pic18Bytes->setFrameShadow(QFrame::Sunken);
    g18->addWidget(Pic18Bytes, r + 1, 0, 1, 3);
    g18->setRowStretch(r + 2, 1);
    g18->setColumnStretch(3, 1);
    top->addWidget(Pic18Panel);

    // AVR fuse and lock bits.
    auto* avr = new QHBoxLayout;
    FusePanel = new QGroupBox("Fuse Bits", this);
    auto* gf = new QGridLayout(FusePanel);
    FuseValue = new QLabel(FusePanel);
    FuseValue->setFrameShape(QFrame::Panel);
    FuseValue->setFrameShadow(QFrame::Sunken);
    gf->addWidget(FuseValue, 0, 0, 1, 3);
    for (int k = 0; k < 21; ++k) {
        FuseBox[static_cast<std::size_t>(k)] = new QCheckBox(kFuseIds[k], FusePanel);
        FuseBox[static_cast<std::size_t>(k)]->setObjectName(kFuseIds[k]);
        // k % 8 gives rows 1 to 8 and k / 8 gives the column. Low bits 0-7 go to column 0, high
        // bits 8-15 to column 1, and extended bits 16-20 to column 2, rows 1 to 5.
        gf->addWidget(FuseBox[static_cast<std::size_t>(k)], 1 + k % 8, k / 8);  // low, high, extended
    }
    gf->setRowStretch(9, 1);
    LockPanel = new QGroupBox("Lock bits", this);
    auto* gl = new QVBoxLayout(LockPanel);
    for (int k = 0; k < 6; ++k) {
        LockBox[static_cast<std::size_t>(k)] = new QCheckBox(kLockIds[k], LockPanel);
        LockBox[static_cast<std::size_t>(k)]->setObjectName(kLockIds[k]);
        gl->addWidget(LockBox[static_cast<std::size_t>(k)]);
    }
    gl->addStretch(1);
    // The fuse group gets three shares of width for the lock group's one.
    avr->addWidget(FusePanel, 3);
    avr->addWidget(LockPanel, 1);
    top->addLayout(avr);
    top->addStretch(1);
    HideAll();
}

void TCfgPanel::HideAll()
{
    Pic16Panel->hide();
    Pic18Panel->hide();
    FusePanel->hide();
    LockPanel->hide();
}

void TCfgPanel::ShowPic(const PicConfig& cfg, bool debugWord)
{
    using Kind = PicConfig::Panel;
    // Both PIC16 kinds share one area. Any other Kind hides both PIC areas and leaves their
    // widgets as they were.
    Pic16Panel->setVisible(cfg.Kind == Kind::Pic16Builtin || cfg.Kind == Kind::Pic16File);
    Pic18Panel->setVisible(cfg.Kind == Kind::Pic18);
    if (cfg.Kind == Kind::Pic16Builtin || cfg.Kind == Kind::Pic16File) {
        // Every list takes its label, items, selection, visibility and enabled state from the
        // model; hidden lists are still filled.
        for (std::size_t i = 0; i < 9; ++i) {
            const brenn::PicList& l = cfg.Lists[i];
            PicLabel[i]->setText(U(l.Label));
            Fill(PicList[i], l.Items, l.Index);
            PicLabel[i]->setVisible(l.Visible);
            PicList[i]->setVisible(l.Visible);
            PicList[i]->setEnabled(l.Enabled);
        }
        IdBox->setText(U(cfg.IdBox));
        CfgwCaption->setVisible(cfg.ShowWordValue);
        CfgwValue->setVisible(cfg.ShowWordValue);
        // Both labels show the same ConfigWord as four hex digits; debugWord only decides whether
        // the debug label is visible.
        CfgwValue->setText(U(HexStr(cfg.ConfigWord, 4)));
        DebugWord->setVisible(debugWord);
        DebugWord->setText(U(HexStr(cfg.ConfigWord, 4)));
    } else if (cfg.Kind == Kind::Pic18) {
        // These are fixed caption lists; the model's indices select within them, clamped by Fill.
        Fill(Fosc, {"RC oscillator w/OSC2 as RA6", "HS oscillator w/PLL enabled", "EC oscillator w/OSC2 as RA6",
                    "RC oscillator w/OSC2 as output", "RC oscillator", "HS oscillator", "XT oscillator", "LP oscillator"},
             cfg.Fosc);
        Fill(Borv, {"Vbor set to 2.0V", "Vbor set to 2.7V", "Vbor set to 4.2V", "Vbor set to 4.5V"}, cfg.Borv);
        Fill(Wdtps, {"1:128", "1:64", "1:32", "1:16", "1:8", "1:4", "1:2", "1:1"}, cfg.Wdtps);
        // Boxes are paired by index up to the shorter of the two counts.
        for (std::size_t i = 0; i < Pic18Box.size() && i < cfg.Pic18Boxes.size(); ++i) {
            Pic18Box[i]->setChecked(cfg.Pic18Boxes[i].Checked);
            Pic18Box[i]->setEnabled(cfg.Pic18Boxes[i].Enabled);
        }
        Pic18Bytes->setText(U(cfg.Pic18Text()));
    }
}

// Reads every area, whichever one is visible. A list with no items keeps the model's index.
void TCfgPanel::TakePic(PicConfig& cfg) const
{
    for (std::size_t i = 0; i < 9; ++i)
        if (PicList[i]->count() > 0) cfg.Lists[i].Index = PicList[i]->currentIndex();
    // Uppercased here as well, because text put in by ShowPic's setText does not pass through the
    // textEdited handler.
    cfg.IdBox = IdBox->text().toUpper().toStdString();
    // currentIndex is -1 for an empty combo box; std::max turns that into 0.
    cfg.Fosc = std::max(Fosc->currentIndex(), 0);
    cfg.Borv = std::max(Borv->currentIndex(), 0);
    cfg.Wdtps = std::max(Wdtps->currentIndex(), 0);
    for (std::size_t i = 0; i < Pic18Box.size() && i < cfg.Pic18Boxes.size(); ++i)
        cfg.Pic18Boxes[i].Checked = Pic18Box[i]->isChecked();
}

void TCfgPanel::ShowAvr(const AvrFusePanel& p)
{
    FusePanel->show();
    LockPanel->show();
    FuseValue->setText(U(p.Value));
    // The model's captions replace the kFuseIds texts. Hidden boxes still get their checked state,
    // so TakeAvr hands it back unchanged.
    for (std::size_t k = 0; k < 21; ++k) {
        FuseBox[k]->setText(U(p.Captions[k]));
        FuseBox[k]->setVisible(p.FuseVisible[k]);
        FuseBox[k]->setChecked(p.Fuse[k]);
    }
    for (std::size_t k = 0; k < 6; ++k) {
        // Lock boxes change only their enabled state, never their visibility.
        LockBox[k]->setChecked(p.Lock[k]);
        LockBox[k]->setEnabled(p.LockEnabled[k]);
    }
}

void TCfgPanel::TakeAvr(AvrFusePanel& p) const
{
    // All 21 fuse and 6 lock states are copied back, including hidden or disabled boxes.
    for (std::size_t k = 0; k < 21; ++k) p.Fuse[k] = FuseBox[k]->isChecked();
    for (std::size_t k = 0; k < 6; ++k) p.Lock[k] = LockBox[k]->isChecked();
}

}  // namespace brenn
