// Buffer operations dialog TEditFrm: AND, OR, XOR of a mask over a range of the chip buffer,
// and the byte swap of every 16-bit word.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;

namespace brenn {

class BrennCore;

struct BufOpsState {
    std::uint8_t Mask = 0xFF;
    std::int32_t Start = 0;
    std::int32_t End = 0;
};

// Corr_data: reads the three entries; a rejected entry keeps its value and is reported.
void CorrData(BufOpsState& s, const std::string& mask, const std::string& start, const std::string& end,
              std::int32_t usedLength, const std::function<void(const std::string&)>& message);
// Change_buf: 1 AND, 2 OR, 3 XOR over start..end of the buffer's blocks.
void ChangeBuf(BrennCore& core, const BufOpsState& s, int operation);

class TEditFrm : public QDialog {
    Q_OBJECT
public:
    TEditFrm(BrennCore& core, QWidget* parent = nullptr);
    void FormShow();
    void Change_buf(int operation);
    void SwapClick();
    QLineEdit* E_data = nullptr;
    QLineEdit* E_ba = nullptr;
    QLineEdit* E_ea = nullptr;
    BufOpsState State;

private:
    BrennCore& core_;
};

}  // namespace brenn
