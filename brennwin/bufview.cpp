// Buffer view and in-place hex editor.
#include "brennwin/bufview.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "brennwin/engine.h"
#include "platform/text/cp1251.h"

namespace brenn {

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
}

int HexViewModel::Page() const { return core_.ViewPage; }
int HexViewModel::PageCount() const { return core_.PageCount(); }

// Pages are numbered from 1 and hold 256 bytes each, so page 3 starts at byte 0x200.
std::int64_t HexViewModel::PageBase() const { return static_cast<std::int64_t>(Page() - 1) * 256; }

void HexViewModel::RebuildLine(int i)
{
    const std::int64_t base = PageBase() + 16 * i;
    std::string h, c;
    for (int b = 0; b < 16; ++b) {
        const std::uint8_t v = core_.buf.At(base + b);
        h.push_back(kHexDigits[v >> 4]);
        h.push_back(kHexDigits[v & 15]);
        // Both layouts give 47 characters. Byte view separates "XX" pairs with one blank. Word
        // view joins two bytes and puts two blanks after each pair and one after the last, so word
        // w starts at column 6w.
        if (WordView)
            h += (b % 2 == 1) ? (b == 15 ? " " : "  ") : "";
        else if (b < 15)
            h.push_back(' ');
        // Bytes below 32 show as a blank in the character line; other bytes stay as CP1251 codes.
        c.push_back(v < 32 ? ' ' : static_cast<char>(v));
    }
    hex_[static_cast<std::size_t>(i)] = h;
    chr_[static_cast<std::size_t>(i)] = c;
}

void HexViewModel::FillStr(int page)
{
    // Stores the clamped page in the core, so ViewPage is the one page every other member reads.
    core_.ViewPage = std::clamp(page, 1, PageCount());
    hex_.assign(16, std::string());
    chr_.assign(16, std::string());
    for (int i = 0; i < 16; ++i) RebuildLine(i);
    // Resetting both carets here is why Common saves and restores them around a page change.
    Hex = Caret{};
    Chr = Caret{};
    PageChanged = true;
}

std::string HexViewModel::ColumnHeader() const
{
    std::string s;
    // Headers line up with the hex lines: six characters per word in word view, three per byte
    // otherwise.
    if (WordView) {
        for (int w = 0; w < 8; ++w) s += "000" + std::string(1, kHexDigits[w]) + "  ";
    } else {
        for (int b = 0; b < 16; ++b) s += std::string("0") + kHexDigits[b] + " ";
    }
    return s;
}

std::vector<std::string> HexViewModel::RowLabels() const
{
    std::vector<std::string> v;
    for (int i = 0; i < 16; ++i)
        v.push_back(WordView ? HexStr((Page() - 1) * 128 + 8 * i, 5) : HexStr((Page() - 1) * 256 + 16 * i, 6));
    return v;
}

// Moves caret c of one pane; len is that pane's line length, and column len is the position after
// the last character.
void HexViewModel::Common(Key k, Caret& c, int len)
{
    const int page = Page(), last = PageCount();
    // FillStr resets both carets, so go keeps the moving caret and the other pane's caret as they
    // were, and each case then adjusts only c.
    auto go = [&](int p) {
        const Caret keep = c;
        const Caret other = (&c == &Hex) ? Chr : Hex;
        FillStr(p);
        c = keep;
        ((&c == &Hex) ? Chr : Hex) = other;
    };
    switch (k) {
    case Key::CtrlPageUp: go(1); break;
    case Key::CtrlPageDown: go(last); break;
    case Key::PageUp: if (page > 1) go(page - 1); break;
    case Key::PageDown: if (page + 1 <= last) go(page + 1); break;
    case Key::Home: c.col = 0; break;
    case Key::End: c.col = len; break;
    case Key::Left:
        if (c.line == 0 && c.col == 0) {
            if (page > 1) {
                go(page - 1);
                // Left from the first position of a page goes to the end of the previous page's
                // last line.
                c = {15, len};
            }
        } else if (c.col == 0) {
            c = {c.line - 1, len};
        } else {
            --c.col;
        }
        break;
    case Key::Up:
        if (c.line == 0) {
            if (page > 1) {
                go(page - 1);
                c.line = 15;
            }
        } else {
            --c.line;
        }
        break;
    case Key::Right:
        // Right past a line end wraps to the next line, and past the last line to the start of the
        // next page; on the last page the caret stays.
        if (c.line == 15 && c.col >= len) {
            if (page < last) {
                go(page + 1);
                c = {0, 0};
            }
        } else if (c.col >= len) {
            c = {c.line + 1, 0};
        } else {
            ++c.col;
        }
        break;
    case Key::Down:
        if (c.line == 15) {
            if (page < last) {
                go(page + 1);
                c.line = 0;
            }
        } else {
            ++c.line;
        }
        break;
    // Backspace and Delete are taken but change neither text nor buffer.
    case Key::Backspace:
    case Key::Delete:
        break;
    }
}

void HexViewModel::HexKey(Key k) { Common(k, Hex, 47); }
void HexViewModel::CharKey(Key k) { Common(k, Chr, 16); }

bool HexViewModel::HexType(char ch)
{
    // Lower-case digits are stored upper-case, so dv below only sees 0-9 and A-F.
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return false;
    const int col = Hex.col, line = Hex.line;
    if (col >= 47) return false;
    int b, d;
    if (WordView) {
        // In word view, w is the word and r the column within its six: r 0-1 are the first byte's
        // digits, 2-3 the second's, 4-5 blanks. Column 9 gives word 1, r 3, which is the second
        // digit of byte 3.
        const int w = col / 6, r = col % 6;
        if (r >= 4) return false;
        b = r < 2 ? 2 * w : 2 * w + 1;
        d = r < 2 ? r : r - 2;
    } else {
        // In byte view every third column is a blank; column 7 is the second digit of byte 2.
        b = col / 3;
        d = col % 3;
        if (d == 2) return false;
    }
    std::string& h = hex_[static_cast<std::size_t>(line)];
    h[static_cast<std::size_t>(col)] = ch;
    const int first = col - d;
    auto dv = [](char x) { return x <= '9' ? x - '0' : x - 'A' + 10; };
    // The byte is rebuilt from both digits now in the line, so typing one digit keeps the other:
    // typing 5 over the first digit of 3C gives 5C.
    const std::uint8_t v = static_cast<std::uint8_t>(dv(h[static_cast<std::size_t>(first)]) * 16 + dv(h[static_cast<std::size_t>(first + 1)]));
    core_.buf.Set(PageBase() + 16 * line + b, v);
    chr_[static_cast<std::size_t>(line)][static_cast<std::size_t>(b)] = v < 32 ? ' ' : static_cast<char>(v);
    Hex.col = col + 1;
    if (d == 1) {
        // The last byte's second digit sits at 46 in byte view and at 45 in word view, whose line
        // ends in a blank.
        const bool lineEnd = WordView ? col == 45 : col == 46;
        if (lineEnd) {
            if (line < 15) {
                Hex = {line + 1, 0};
            } else if (Page() < PageCount()) {
                // FillStr puts both carets at the start of the new page; on the last page the
                // caret stays just past the digit.
                FillStr(Page() + 1);
            }
        } else if (WordView) {
            // After the second digit of a word's second byte the caret skips the two blanks; after
            // the first byte's second digit, col + 1 is already the next byte.
            if (col % 6 == 3) Hex.col = col + 3;
        } else {
            Hex.col = col + 2;
        }
    }
    return true;
}

bool HexViewModel::CharType(std::uint8_t code)
{
    // Control codes cannot be typed, matching the blank they show as.
    if (code < 32) return false;
    const int col = Chr.col, line = Chr.line;
    if (col >= 16) return false;
    chr_[static_cast<std::size_t>(line)][static_cast<std::size_t>(col)] = static_cast<char>(code);
    core_.buf.Set(PageBase() + 16 * line + col, code);
    // Hex column of the byte: character column 5 maps to 15 in byte view and 14 in word view.
    const int at = WordView ? 6 * (col / 2) + 2 * (col % 2) : 3 * col;
    std::string& h = hex_[static_cast<std::size_t>(line)];
    h[static_cast<std::size_t>(at)] = kHexDigits[code >> 4];
    h[static_cast<std::size_t>(at + 1)] = kHexDigits[code & 15];
    Chr.col = col + 1;
    // Typing the 16th character moves to the next line, or from the last line to the next page.
    if (col == 15) {
        if (line < 15)
            Chr = {line + 1, 0};
        else if (Page() < PageCount())
            FillStr(Page() + 1);
    }
    return true;
}

// ---- widget ---------------------------------------------------------------------------------

BufferView::BufferView(BrennCore& core, QWidget* parent) : QWidget(parent), core_(core), model_(core)
{
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto pane = [&](int chars) {
        auto* p = new QPlainTextEdit(this);
        p->setFont(mono);
        p->setReadOnly(true);
        p->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        p->setLineWrapMode(QPlainTextEdit::NoWrap);
        p->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const QFontMetrics fm(mono);
        // Two extra characters and 12 pixels beyond the text leave room for frame and margins; the
        // height fits exactly 16 lines.
        p->setFixedWidth(fm.horizontalAdvance(QString(chars + 2, 'W')) + 12);
        p->setFixedHeight(fm.lineSpacing() * 16 + 14);
        // Keys reach the model through eventFilter, not through the read-only panes.
        p->installEventFilter(this);
        return p;
    };
    hexPane_ = pane(48);
    charPane_ = pane(16);
    scroll_ = new QScrollBar(Qt::Vertical, this);
    header_ = new QLabel(this);
    header_->setFont(mono);
    header_->setContentsMargins(6, 0, 0, 0);
    // Row labels in a pane of the same make, so that they line up with the lines.
    rows_ = new QPlainTextEdit(this);
    rows_->setFont(mono);
    rows_->setReadOnly(true);
    rows_->setFocusPolicy(Qt::NoFocus);
    rows_->setTextInteractionFlags(Qt::NoTextInteraction);
    rows_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_->setFrameShape(QFrame::NoFrame);
    rows_->setStyleSheet("background: transparent");
    {
        const QFontMetrics fm(mono);
        rows_->setFixedWidth(fm.horizontalAdvance(QString(8, '0')) + 12);
        rows_->setFixedHeight(fm.lineSpacing() * 16 + 14);
    }
    check_ = new QCheckBox(QString::fromUtf8(core.Tx("16-бит данные", "16-bit data")), this);
    auto* addr = new QLabel("Addr", this);
    addr->setFont(mono);
    auto* g = new QGridLayout(this);
    g->addWidget(addr, 0, 0);
    g->addWidget(header_, 0, 1);
    g->addWidget(check_, 0, 2);
    g->addWidget(rows_, 1, 0);
    g->addWidget(hexPane_, 1, 1);
    g->addWidget(charPane_, 1, 2);
    g->addWidget(scroll_, 1, 3);
    g->setColumnStretch(4, 1);
    g->setRowStretch(2, 1);
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) {
        // Render sets the scroll value and pane texts itself; rendering_ keeps those changes from
        // refilling the page or overwriting the model's carets.
        if (rendering_) return;
        model_.FillStr(v + 1);
        Render();
        hexPane_->setFocus();
    });
    connect(check_, &QCheckBox::toggled, this, [this](bool on) { SetWordView(on); });
    auto take = [this](QPlainTextEdit* p, HexViewModel::Caret& c) {
        // c refers to a caret inside model_, which lives as long as this widget; clicking in a
        // pane moves that pane's caret in the model.
        connect(p, &QPlainTextEdit::cursorPositionChanged, this, [this, p, &c]() {
            if (!rendering_) TakeCaret(p, c);
        });
    };
    take(hexPane_, model_.Hex);
    take(charPane_, model_.Chr);
}

void BufferView::SetWordView(bool on)
{
    model_.WordView = on;
    // Rebuilding the current page lays its texts out anew, and both carets go back to the start.
    model_.FillStr(core_.ViewPage);
    Render();
}

void BufferView::FillStr(int page)
{
    model_.FillStr(page);
    Render();
    if (window()) window()->raise();
    hexPane_->setFocus();
}

void BufferView::Render()
{
    // Setting texts and the scroll value emits signals that would otherwise reach the handlers
    // connected in the constructor.
    rendering_ = true;
    std::string hex, chr;
    for (int i = 0; i < 16; ++i) {
        if (i) {
            hex += "\n";
            chr += "\n";
        }
        hex += model_.HexLines()[static_cast<std::size_t>(i)];
        chr += model_.CharLines()[static_cast<std::size_t>(i)];
    }
    hexPane_->setPlainText(QString::fromStdString(hex));
    // The character lines hold CP1251 bytes and are converted to UTF-8 for display.
    charPane_->setPlainText(QString::fromUtf8(plat::Cp1251ToUtf8(chr)));
    header_->setText(QString::fromStdString(model_.ColumnHeader()));
    std::string rows;
    for (const auto& r : model_.RowLabels()) rows += (rows.empty() ? "" : "\n") + r;
    rows_->setPlainText(QString::fromStdString(rows));
    // The scroll value is the page minus one, so the range ends at PageCount - 1.
    scroll_->setRange(0, model_.PageCount() - 1);
    scroll_->setValue(core_.ViewPage - 1);
    model_.PageChanged = false;
    rendering_ = false;
    // Replacing the texts moved the pane cursors, so the model's carets are put back; PlaceCarets
    // sets its own guard.
    PlaceCarets();
}

void BufferView::PlaceCarets()
{
    rendering_ = true;
    auto place = [](QPlainTextEdit* p, const HexViewModel::Caret& c) {
        QTextCursor cur(p->document()->findBlockByNumber(c.line));
        // Columns past the line's end are clamped to its last position; the block length counts
        // the block separator, hence the minus one.
        cur.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::min(c.col, cur.block().length() - 1));
        p->setTextCursor(cur);
    };
    place(hexPane_, model_.Hex);
    place(charPane_, model_.Chr);
    rendering_ = false;
}

void BufferView::TakeCaret(QPlainTextEdit* p, HexViewModel::Caret& c)
{
    const QTextCursor cur = p->textCursor();
    c.line = cur.blockNumber();
    c.col = cur.positionInBlock();
}

bool BufferView::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::ShortcutOverride && (obj == hexPane_ || obj == charPane_)) {
        // The panes claim no key combination (a text pane would take Ctrl+A, Ctrl+C ...):
        // the window's shortcuts work while a pane has the focus.
        ev->ignore();
        return true;
    }
    // Only key presses in the two panes are handled here; every other event goes the normal way.
    if (ev->type() != QEvent::KeyPress || (obj != hexPane_ && obj != charPane_)) return QWidget::eventFilter(obj, ev);
    auto* ke = static_cast<QKeyEvent*>(ev);
    const bool hex = obj == hexPane_;
    const bool ctrl = ke->modifiers() & Qt::ControlModifier;
    using K = HexViewModel::Key;
    bool isKey = true;
    K k = K::Left;
    switch (ke->key()) {
    // Ctrl with PageUp or PageDown jumps to the first or last page.
    case Qt::Key_PageUp: k = ctrl ? K::CtrlPageUp : K::PageUp; break;
    case Qt::Key_PageDown: k = ctrl ? K::CtrlPageDown : K::PageDown; break;
    case Qt::Key_Left: k = K::Left; break;
    case Qt::Key_Right: k = K::Right; break;
    case Qt::Key_Up: k = K::Up; break;
    case Qt::Key_Down: k = K::Down; break;
    case Qt::Key_Home: k = K::Home; break;
    case Qt::Key_End: k = K::End; break;
    case Qt::Key_Backspace: k = K::Backspace; break;
    case Qt::Key_Delete: k = K::Delete; break;
    default: isKey = false; break;
    }
    if (isKey) {
        hex ? model_.HexKey(k) : model_.CharKey(k);
    } else {
        // Any other key counts only if it types exactly one character.
        const QString t = ke->text();
        if (t.size() == 1) {
            if (hex) {
                // A character outside Latin-1 becomes a code that HexType rejects as no hex digit.
                model_.HexType(t[0].toLatin1());
            } else {
                // The character pane takes a character only if it is a single CP1251 byte.
                const std::string b = plat::Utf8ToCp1251(t.toStdString());
                if (b.size() == 1) model_.CharType(static_cast<std::uint8_t>(b[0]));
            }
        }
    }
    // Repaints after every key, handled or not, so the panes always show the model.
    Render();
    return true;  // keys the rules do not name do nothing
}

}  // namespace brenn
