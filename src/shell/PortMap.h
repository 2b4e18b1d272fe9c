#pragma once
// COM n of the configuration mapped to a device. The mapping is a text key per port in the
// configuration file, "COM1" .. "COM4", looked up when a port is opened (and written with
// its default the first time, so it can be edited there):
//   COM n  →  /dev/ttyS<n-1>   by default, the numbering Linux gives the built-in ports;
//   any other device path      (a USB adapter: /dev/ttyUSB0, or /dev/serial/by-id/...);
//   SIM                        the in-process simulated ECU.
// A name that is not "COM<digits>" is taken as a device path itself.
//
// Threads: the user-interface thread (Open is called by OpenPort).
#include <memory>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"

namespace tarvix::shell {

class ConfigFile;

inline constexpr const char* kSimulatedPort = "SIM";

// "/dev/ttyS<n-1>" (no check of n).
std::string DefaultPortDevice(int n);

// The COM number of "COM<digits>" (1.. ), 0 for any other name.
int ComNumber(std::string_view name);

// The port key "COM<n>".
std::string PortKey(int n);

class ComPortFactory final : public SerialPortFactory {
public:
    // real opens device paths; the configuration is read for every COM name.
    ComPortFactory(ConfigFile& config, std::unique_ptr<SerialPortFactory> real);

    // What a port name resolves to for this run: the override when one is set, else the
    // mapping of the configuration (COM names) or the name itself.
    std::string Resolve(std::string_view name);

    // The simulated ECU's ports; null (the default) makes "SIM" fail as a missing device.
    void SetSimulated(SerialPortFactory* sim) { sim_ = sim; }
    // A device (or "SIM") used for every COM number in this run (the --port option);
    // empty = none.
    void SetOverride(std::string device) { override_ = std::move(device); }
    const std::string& Override() const { return override_; }

    // The port dialog's tick for the simulated ECU on COM n: ticked, the key becomes "SIM";
    // unticked while it is "SIM", the key returns to the default device; any other device
    // the user wrote there stays.
    void ChooseSimulated(int n, bool simulated);

    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override;

private:
    ConfigFile& config_;
    std::unique_ptr<SerialPortFactory> real_;
    SerialPortFactory* sim_ = nullptr;
    std::string override_;
};

}  // namespace tarvix::shell
