/*
 * Builds the fixed-size About dialog: a background image with text labels laid over it at absolute
 * positions, and a close button. One label, Label14, acts as a link: a left click on it is caught
 * by the dialog's event filter and opens the README. The README is handed to an injectable URL
 * opener when one was set with SetUrlOpener, else to the desktop's default handler.
 */
#include "karvel/shell/about.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "karvel/shell/linkstate.h"
#include "platform/text/logwriter.h"
#include "platform/ui/widgets.h"

namespace karvel {

TAboutBox* AboutBox = nullptr;

namespace {

// A function-local static, built on first use. It stays empty until SetUrlOpener stores a
// function, and an empty opener makes Label14Click fall back to QDesktopServices.
TAboutBox::UrlOpener& Opener() {
    static TAboutBox::UrlOpener f;
    return f;
}

// Each label is a child of parent, so Qt deletes it with the dialog. Its translucent background
// lets the image show through. bold sets the font weight; navy sets the text colour (0, 0, 128).
QLabel* TextLabel(QWidget* parent, const char* name, const QString& text, const QRect& r,
                  bool bold = false, bool navy = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(r);
    l->setAttribute(Qt::WA_TranslucentBackground);
    QFont f = l->font();
    f.setBold(bold);
    l->setFont(f);
    if (navy) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128));
        l->setPalette(p);
    }
    return l;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle(QStringLiteral("О программе"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The size matches the background's geometry, so the image covers the whole dialog.
    setFixedSize(382, 221);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    Background = new plat::ImageBox(this);
    Background->setObjectName("Background");
    Background->setGeometry(0, 0, 382, 221);
    Background->LoadFile(plat::JoinPath(ProgramFolder(), "pictures/about.jpg"));
    // The image is created first and lowered to the bottom of the stacking order, so every label
    // is drawn above it.
    Background->lower();

    Label1 = TextLabel(this, "Label1", QStringLiteral("Программа диагностики"),
                       QRect(10, 6, 362, 16), true, true);
    Label6 = TextLabel(this, "Label6", QStringLiteral("автомобилей российского производства"),
                       QRect(10, 22, 362, 16), true, true);
    Label3 = TextLabel(this, "Label3", QStringLiteral("Координатор проекта, программирование:"),
                       QRect(10, 44, 362, 14), true);
    Label7 = TextLabel(this, "Label7", QStringLiteral("Команда проекта Karvel"),
                       QRect(20, 58, 352, 14));
    Label8 = TextLabel(this, "Label8", QStringLiteral("Тестирование и другая посильная помощь:"),
                       QRect(10, 76, 362, 14), true);
    Label11 = TextLabel(this, "Label11",
                        QStringLiteral("Спасибо всем, кто испытывал программу на своих "
                                       "автомобилях и сообщал об ошибках"),
                        QRect(20, 90, 352, 28));
    Label11->setWordWrap(true);
    Label12 = TextLabel(this, "Label12", QStringLiteral("Партнер проекта:"),
                        QRect(10, 120, 110, 14), true);
    Label14 = TextLabel(this, "Label14", QStringLiteral("описание проекта (README)"),
                        QRect(122, 120, 250, 14), false, true);
    QFont link = Label14->font();
    link.setUnderline(true);
    Label14->setFont(link);
    Label14->setCursor(Qt::PointingHandCursor);
    // Without this filter a QLabel's clicks never reach eventFilter, and the link would do
    // nothing.
    Label14->installEventFilter(this);
    Label2 = TextLabel(this, "Label2",
                       QStringLiteral("Реквизиты для оказания финансовой помощи \n"
                                      "проекту не публикуются."),
                       QRect(10, 138, 362, 30));
    Label5 = TextLabel(this, "Label5", QStringLiteral("Версия 1.3.5.2"), QRect(10, 176, 120, 14),
                       true);
    Label10 = TextLabel(this, "Label10", QStringLiteral("от 11.03.2012 "), QRect(10, 192, 120, 14));
    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(292, 186, 80, 26);
    connect(Button1, &QPushButton::clicked, this, &TAboutBox::Button1Click);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* e) {
    // Only the left button's release on Label14 is consumed. Every other event goes on to
    // QDialog's own filtering.
    if (watched == Label14 && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        Label14Click();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// Looks beside the program first, then in the source tree. The source path is made canonical so
// its "../.." parts resolve. It returns an empty string when neither location holds a file.
QString TAboutBox::ReadmePath() {
    const QString beside = QString::fromStdString(plat::JoinPath(ProgramFolder(), "README.md"));
    if (QFileInfo(beside).isFile()) return beside;
#ifdef KARVEL_SOURCE_DIR
    const QString source = QStringLiteral(KARVEL_SOURCE_DIR "/README.md");
#else
    // This file lies in karvel/shell of the source tree.
    const QString source = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../README.md";
#endif
    if (QFileInfo(source).isFile()) return QFileInfo(source).canonicalFilePath();
    return {};
}

void TAboutBox::SetUrlOpener(UrlOpener f) {
    Opener() = std::move(f);
}

void TAboutBox::Label14Click() {
    const QString path = ReadmePath();
    // With no README found, a click does nothing and shows no message.
    if (path.isEmpty()) return;
    // A file URL handed to the desktop's opener: no shell, no command line.
    const QUrl url = QUrl::fromLocalFile(path);
    if (Opener()) Opener()(url);
    else QDesktopServices::openUrl(url);
}

void TAboutBox::Button1Click() {
    close();
}

}  // namespace karvel
