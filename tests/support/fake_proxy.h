// A serial port that forwards to a FakePort the test keeps, so the test can
// read the fake's record after the program let go of its port.
#pragma once

#include <memory>

#include "platform/serial/fake_port.h"

namespace testsupport {

class FakeProxy : public plat::SerialPort {
public:
    explicit FakeProxy(std::shared_ptr<plat::FakePort> f) : f_(std::move(f)) {}
    ~FakeProxy() override { f_->Close(); }
    bool Open(const std::string& n) override { return f_->Open(n); }
    void Close() override { f_->Close(); }
    bool IsOpen() const override { return f_->IsOpen(); }
    bool SetBaud(int b) override { return f_->SetBaud(b); }
    int Baud() const override { return f_->Baud(); }
    void SetDtr(bool on) override { f_->SetDtr(on); }
    void SetRts(bool on) override { f_->SetRts(on); }
    bool SetBreak(bool on) override { return f_->SetBreak(on); }
    plat::IoResult Write(const uint8_t* d, size_t n, int t) override { return f_->Write(d, n, t); }
    plat::IoResult WaitReadable(int t, const plat::StopToken* s) override {
        return f_->WaitReadable(t, s);
    }
    plat::IoResult Read(uint8_t* d, size_t n, size_t* got, int ib, int tot,
                        const plat::StopToken* s) override {
        return f_->Read(d, n, got, ib, tot, s);
    }
    int InQueue() override { return f_->InQueue(); }
    void Purge() override { f_->Purge(); }
    void PurgeInput() override { f_->PurgeInput(); }
    void Drain() override { f_->Drain(); }

private:
    std::shared_ptr<plat::FakePort> f_;
};

}  // namespace testsupport
