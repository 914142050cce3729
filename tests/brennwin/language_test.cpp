// Qt's own dialogs in Brennwin's language: the language brenn.cfg gives the
// main window at start, English when the file is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "brennwin/brenn.h"
#include "platform/text/cp1251.h"
#include "platform/ui/translations.h"
#include "tests/brennwin/testutil.h"
#include "tests/support/modal_dialog.h"

using namespace brenn;

TEST(QtDialogLanguage, FileDialogFollowsTheLanguageSetting)
{
    struct Case { int language; QStringList buttons; };   // language -1: no brenn.cfg
    for (const Case& c : {Case{0, {"&Открыть", "Отмена"}}, Case{1, {"&Open", "Cancel"}},
                          Case{-1, {"&Open", "Cancel"}}, Case{0, {"&Открыть", "Отмена"}}}) {
        SCOPED_TRACE(c.language);
        brenntest::TempDir dir;
        if (c.language >= 0)
            brenntest::WriteFile(dir.File("brenn.cfg"), "1 9 1 0 " + std::to_string(c.language) + "\r\n" +
                                                            plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
        // As the program starts: the window reads brenn.cfg, Qt's texts follow its language.
        TForm1 form(BRENN_DATA_DIR, dir.Path(), {}, false);
        plat::InstallQtTranslations(form.core.st.Language == 0 ? plat::UiLanguage::Russian
                                                               : plat::UiLanguage::English);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // "Load" (F3) opens the file dialog.
        EXPECT_EQ(testsupport::ModalDialogButtons([&] { QTest::keyClick(&form, Qt::Key_F3); }), c.buttons);
    }
    plat::InstallQtTranslations(plat::UiLanguage::English);
}

TEST(DialogLanguage, OwnDialogsButtonsFollowTheLanguageSetting)
{
    // The chip selection (Ctrl+T) and programming parameters (Ctrl+P) dialogs.
    struct Case { int language; QStringList buttons; };
    for (const Case& c : {Case{0, {"OK", "Отмена"}}, Case{1, {"OK", "Cancel"}}}) {
        for (const QKeyCombination key : {Qt::CTRL | Qt::Key_T, Qt::CTRL | Qt::Key_P}) {
            SCOPED_TRACE(std::to_string(c.language) + " " + QKeySequence(key).toString().toStdString());
            brenntest::TempDir dir;
            brenntest::WriteFile(dir.File("brenn.cfg"), "1 9 1 0 " + std::to_string(c.language) + "\r\n" +
                                                            plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
            TForm1 form(BRENN_DATA_DIR, dir.Path(), {}, false);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
            EXPECT_EQ(testsupport::ModalDialogButtons(
                          [&] { QTest::keyClick(&form, key.key(), key.keyboardModifiers()); }),
                      c.buttons);
        }
    }
}
