// Qt's own dialogs in Karvel's language: the save dialog of a diagnosis log.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "karvel/engine/diagnosis.h"
#include "platform/ui/translations.h"
#include "tests/support/modal_dialog.h"

TEST(QtDialogLanguage, SaveLogDialogIsRussian)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(plat::InstallQtTranslations(plat::UiLanguage::Russian));   // as the program starts
    karvel::SetSaveFileChooser({});
    const karvel::SaveFileChooser choose = karvel::GetSaveFileChooser();
    EXPECT_EQ(testsupport::ModalDialogButtons(
                  [&] { choose("Сохранить журнал", "Log files (*.log)", dir.path().toStdString(), "log", "*.log"); }),
              QStringList({"&Сохранить", "Отмена"}));
}
