// The buffer view: one page of 256 bytes in a hex pane and a character pane, paged with the
// keyboard or a scroll bar, edited in place (every keystroke writes the buffer at once).
//
// HexViewModel holds the page texts, the carets and the key rules without any widget, so that
// tests drive it directly; BufferView shows it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;
class QScrollBar;
class QLabel;
class QCheckBox;

namespace brenn {

class BrennCore;

class HexViewModel {
public:
    explicit HexViewModel(BrennCore& core) : core_(core) {}

    enum class Key { Left, Right, Up, Down, PageUp, PageDown, CtrlPageUp, CtrlPageDown, Home, End, Backspace, Delete };
    struct Caret {
        int line = 0;
        int col = 0;
    };

    bool WordView = false;
    Caret Hex, Chr;

    int Page() const;
    int PageCount() const;
    // Shows a page: rebuilds the texts, carets to the start.
    void FillStr(int page);
    const std::vector<std::string>& HexLines() const { return hex_; }
    const std::vector<std::string>& CharLines() const { return chr_; }   // CP1251 bytes
    std::string ColumnHeader() const;
    std::vector<std::string> RowLabels() const;
    static int HexLineLength() { return 47; }

    // Keys: true when handled (page moved or caret moved).
    void HexKey(Key k);
    void CharKey(Key k);
    // Typed characters; false when the key does nothing.
    bool HexType(char c);
    bool CharType(std::uint8_t code);
    // Set by a page change, so the window rebuilds both panes.
    bool PageChanged = false;

private:
    void Common(Key k, Caret& c, int lineLen);
    void RebuildLine(int line);
    std::int64_t PageBase() const;
    BrennCore& core_;
    std::vector<std::string> hex_, chr_;
};

class BufferView : public QWidget {
    Q_OBJECT
public:
    BufferView(BrennCore& core, QWidget* parent = nullptr);
    HexViewModel& Model() { return model_; }
    void FillStr(int page);
    void SetWordView(bool on);

    QPlainTextEdit* HexPane() const { return hexPane_; }
    QPlainTextEdit* CharPane() const { return charPane_; }
    QScrollBar* ScrollBar() const { return scroll_; }
    QCheckBox* CheckBox1() const { return check_; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void Render();
    void PlaceCarets();
    void TakeCaret(QPlainTextEdit* pane, HexViewModel::Caret& c);
    BrennCore& core_;
    HexViewModel model_;
    QPlainTextEdit* hexPane_;
    QPlainTextEdit* charPane_;
    QScrollBar* scroll_;
    QLabel* header_;
    QPlainTextEdit* rows_;
    QCheckBox* check_;
    bool rendering_ = false;
};

}  // namespace brenn
