#pragma once
// The benchmarks' wire meter: a port factory that counts the bytes the link writes and reads
// through the ports it opens (reads include the echo of every write), so a benchmark can
// compare its rate with the limit of the bytes it really put on the wire.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/SerialPort.h"

namespace tarvix::bench {

struct Counts {
    std::size_t written = 0, read = 0;
};

class CountingPort final : public SerialPort {
public:
    CountingPort(std::unique_ptr<SerialPort> p, Counts& c) : p_(std::move(p)), c_(c) {}
    bool GetLine(SerialLine& l) override { return p_->GetLine(l); }
    bool SetLine(const SerialLine& l) override { return p_->SetLine(l); }
    bool SetTimeouts(const SerialTimeouts& t) override { return p_->SetTimeouts(t); }
    bool SetDtr(bool on) override { return p_->SetDtr(on); }
    bool SetRts(bool on) override { return p_->SetRts(on); }
    bool SetBreak(bool on) override { return p_->SetBreak(on); }
    bool PurgeReceive() override { return p_->PurgeReceive(); }
    bool Write(const std::uint8_t* d, std::size_t n, std::size_t& w) override {
        const bool ok = p_->Write(d, n, w);
        c_.written += w;
        return ok;
    }
    bool Read(std::uint8_t* d, std::size_t n, std::size_t& g) override {
        const bool ok = p_->Read(d, n, g);
        c_.read += g;
        return ok;
    }
    int LastError() const override { return p_->LastError(); }

private:
    std::unique_ptr<SerialPort> p_;
    Counts& c_;
};

class CountingPorts final : public SerialPortFactory {
public:
    CountingPorts(SerialPortFactory& inner, Counts& c) : inner_(inner), c_(c) {}
    std::unique_ptr<SerialPort> Open(const std::string& device, int& error, bool& accessDenied) override {
        auto p = inner_.Open(device, error, accessDenied);
        return p ? std::make_unique<CountingPort>(std::move(p), c_) : nullptr;
    }

private:
    SerialPortFactory& inner_;
    Counts& c_;
};

}  // namespace tarvix::bench
