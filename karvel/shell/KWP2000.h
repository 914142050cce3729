// The KWP2000 research dialog: free requests to any K-line address.
#pragma once

#include <QDialog>

namespace karvel {

class TKWPForm : public QDialog {
    Q_OBJECT
public:
    explicit TKWPForm(QWidget* parent = nullptr);
};

extern TKWPForm* KWPForm;

}  // namespace karvel
