// Shared set-up of the vexlor window tests: the main window and the settings dialog
// without a peer, their files in a temporary folder, message boxes answered and kept.
#pragma once

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"
#include "vexlor_fixture.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit2.h"

namespace vexlortest {

class WindowFixture : public TempDirTest {
protected:
    using TempDirTest::TempDirTest;

    // The temporary folder and the decimal comma; message boxes answer Ok and are kept in
    // boxes_ as "caption|text".
    void SetUp() override {
        TempDirTest::SetUp();
        plat::SetMessageHandler([this](const std::string& c, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
            boxes_.push_back(c + "|" + t);
            return plat::MsgAnswer::Ok;
        });
    }
    void TearDown() override {
        if (!ports_.empty()) unsetenv("COMPORT_DIR");
        plat::SetMessageHandler(nullptr);
        TempDirTest::TearDown();
    }

    // ports_ (below dir_) as the folder of the serial ports.
    void UseComPortDir() {
        ports_ = dir_ + "/comports";
        mkdir(ports_.c_str(), 0755);
        setenv("COMPORT_DIR", ports_.c_str(), 1);
    }
    // The protocol core, the main window and the settings dialog; "Config.ini" and the
    // traffic log in dir_.
    void CreateWindows() {
        ex_ = std::make_unique<vexlor::Exchange>();
        main_ = std::make_unique<vexlor::TfmMain>(*ex_);
        form2_ = std::make_unique<vexlor::TForm2>();
        main_->ConfigPath = dir_ + "/Config.ini";
        main_->LogPath = dir_ + "/Log.txt";
        ex_->SetTrafficLogPath(main_->LogPath);
    }
    // Chooses item `index` of the port list as a user does: the list opened
    // (F4) and the item clicked, also when it is the port already shown.
    void ChoosePort(int index) {
        QComboBox* box = main_->ComboBox1;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_F4);
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(list->isVisible()) << "the port list did not open";
        const QModelIndex item = list->model()->index(index, 0);
        list->scrollTo(item);
        const QPoint at = list->visualRect(item).center();
        QTest::mouseMove(list->viewport(), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        ASSERT_FALSE(list->isVisible()) << "the port list stayed open";
        ASSERT_EQ(box->currentIndex(), index);
    }
    // Lets the windows run until done() holds or timeoutMs passed; done()'s answer.
    // Long enough for a busy machine: it returns as soon as done() holds.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
        const int64_t end = plat::NowMs() + timeoutMs;
        while (plat::NowMs() < end) {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            plat::DrainUiQueue();
            plat::SleepMs(2);
        }
        return done();
    }
    void DestroyWindows() {
        form2_.reset();
        main_.reset();
        ex_.reset();
        plat::DrainUiQueue();
    }

    std::string ports_;
    std::vector<std::string> boxes_;
    std::unique_ptr<vexlor::Exchange> ex_;
    std::unique_ptr<vexlor::TfmMain> main_;
    std::unique_ptr<vexlor::TForm2> form2_;
};

}  // namespace vexlortest
