// Qt's own dialogs in Vexlor's language: the file dialogs of the sample log.
#include <gtest/gtest.h>

#include "platform/ui/translations.h"
#include "tests/support/modal_dialog.h"
#include "vexlor/FileDialogs.h"

TEST(QtDialogLanguage, SampleLogDialogsAreRussian)
{
    ASSERT_TRUE(plat::InstallQtTranslations(plat::UiLanguage::Russian));   // as the program starts
    vexlor::SetFileDialog({});
    struct Case { bool save; QStringList buttons; };
    for (const Case& c : {Case{false, {"&Открыть", "Отмена"}}, Case{true, {"&Сохранить", "Отмена"}}}) {
        std::string path;
        EXPECT_EQ(testsupport::ModalDialogButtons([&] {
                      EXPECT_FALSE(vexlor::AskFileName(nullptr, {c.save, "Журнал", "log.txt", "*.txt"}, &path));
                  }),
                  c.buttons);
    }
}
