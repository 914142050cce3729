// The About box.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace plat {
class ImageBox;
}

namespace karvel {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel *Label1, *Label6, *Label3, *Label7, *Label8, *Label11, *Label12, *Label14, *Label2,
        *Label5, *Label10;
    QPushButton* Button1;
    plat::ImageBox* Background;

    void Label14Click();   // opens the project's README with the desktop's opener
    void Button1Click();   // closes the box

    // The README that Label14 opens: beside the program, else in the source
    // tree the program was built from; empty when neither exists.
    static QString ReadmePath();
    // Opens a URL with the desktop's programs; tests replace it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener f);   // empty: the desktop's opener

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

extern TAboutBox* AboutBox;

}  // namespace karvel
