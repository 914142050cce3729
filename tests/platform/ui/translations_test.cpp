/*
 * Checks that the Qt translations installed through plat::InstallQtTranslations reach the standard
 * dialogs. For each language case in turn, it runs a non-native open dialog, a non-native save
 * dialog and a Yes/No message box modally. It then compares the button captions that
 * testsupport::ModalDialogButtons returns with the expected list. The cases share one application,
 * so each install has to replace the translation left by the case before it.
 */
#include "platform/ui/translations.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>

#include "tests/support/modal_dialog.h"

namespace {

struct LanguageCase {
    plat::UiLanguage language;
    QStringList openDialog, saveDialog, questionBox;
};

// Russian, English and Russian again: each language replaces the one before.
const LanguageCase kCases[] = {
    {plat::UiLanguage::Russian, {"&Открыть", "Отмена"}, {"&Сохранить", "Отмена"}, {"&Да", "&Нет"}},
    {plat::UiLanguage::English, {"&Open", "Cancel"}, {"&Save", "Cancel"}, {"&Yes", "&No"}},
    {plat::UiLanguage::Russian, {"&Открыть", "Отмена"}, {"&Сохранить", "Отмена"}, {"&Да", "&Нет"}},
};

class QtTranslationsTest : public ::testing::Test {
protected:
    // Puts English back so that the language of the last case does not carry over into later tests
    // in the same program.
    void TearDown() override { plat::InstallQtTranslations(plat::UiLanguage::English); }
    QTemporaryDir dir;
};

TEST_F(QtTranslationsTest, StandardDialogsSpeakTheInstalledLanguage) {
    ASSERT_TRUE(dir.isValid());
    for (const LanguageCase& c : kCases) {
        SCOPED_TRACE(c.openDialog.join(' ').toStdString());
        ASSERT_TRUE(plat::InstallQtTranslations(c.language));
        const auto fileDialog = [&](QFileDialog::AcceptMode mode) {
            return testsupport::ModalDialogButtons([&] {
                QFileDialog d(nullptr, "f", dir.path());
                // Qt's own widget dialog is used so that its buttons are Qt widgets, whose
                // captions come from the installed translation.
                d.setOption(QFileDialog::DontUseNativeDialog);
                d.setAcceptMode(mode);
                d.exec();
            });
        };
        EXPECT_EQ(fileDialog(QFileDialog::AcceptOpen), c.openDialog);
        EXPECT_EQ(fileDialog(QFileDialog::AcceptSave), c.saveDialog);
        EXPECT_EQ(testsupport::ModalDialogButtons([] {
                      QMessageBox(QMessageBox::Question, "q", "t", QMessageBox::Yes | QMessageBox::No).exec();
                  }),
                  c.questionBox);
    }
}

}  // namespace
