/*
 * Translates port names into devices and opens them through one of two factories. Resolve tries
 * the override, then the configuration key of a COM name, and passes any other name through
 * unchanged. Open hands SIM to the simulator and everything else to the real factory.
 */
#include "shell/PortMap.h"

#include <cerrno>

#include "shell/Config.h"

namespace tarvix::shell {

std::string DefaultPortDevice(int n) { return "/dev/ttyS" + std::to_string(n - 1); }

int ComNumber(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "COM") return 0;
    int n = 0;
    for (char c : name.substr(3)) {
        // The limit is tested before the next digit is added, so COM12345 gives 12345, while
        // COM123456 stops at its sixth digit and gives 0.
        if (c < '0' || c > '9' || n > 9999) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string PortKey(int n) { return "COM" + std::to_string(n); }

ComPortFactory::ComPortFactory(ConfigFile& config, std::unique_ptr<SerialPortFactory> real)
    : config_(config), real_(std::move(real)) {}

std::string ComPortFactory::Resolve(std::string_view name) {
    if (!override_.empty()) return override_;
    const int n = ComNumber(name);
    if (n == 0) return std::string(name);
    std::string device = DefaultPortDevice(n);
    config_.ReadTextKey(PortKey(n), device);
    // A key that is present but empty also means the default, so COM2 becomes /dev/ttyS1.
    if (device.empty()) device = DefaultPortDevice(n);
    return device;
}

void ComPortFactory::ChooseSimulated(int n, bool simulated) {
    const std::string now = Resolve(PortKey(n));
    if (simulated && now != kSimulatedPort)
        config_.WriteTextKey(PortKey(n), kSimulatedPort);
    else if (!simulated && now == kSimulatedPort)
        config_.WriteTextKey(PortKey(n), DefaultPortDevice(n));
}

std::unique_ptr<SerialPort> ComPortFactory::Open(const std::string& device, int& error,
                                                 bool& accessDenied) {
    accessDenied = false;
    const std::string target = Resolve(device);
    if (target == kSimulatedPort) {
        if (!sim_) {
            // Without a simulator the caller sees the same error as for a device that does not
            // exist.
            error = ENOENT;
            return nullptr;
        }
        return sim_->Open(target, error, accessDenied);
    }
    return real_->Open(target, error, accessDenied);
}

}  // namespace tarvix::shell
