// Input: byte 0 chooses the ECU type (mod 12) and whether the session is opened first
// (bit 7); the rest is written to the adapter in chunks whose lengths come from the data
// itself, with time passing between them. Every framing must cut, answer or drop it
// without reading or writing out of bounds; operator lines are fed the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimFrames.h"
#include "platform/Clock.h"

using namespace tarvix;
using namespace tarvix::ecu::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    VirtualClock clock;
    SimConfig c;
    c.type = data[0] % 12;
    SimEcu ecu(c, clock);
    SimSerialPort port(std::shared_ptr<SimEcu>(&ecu, [](SimEcu*) {}));
    SerialTimeouts t;
    t.readTotalConstant = 50;
    t.readInterval = 20;
    port.SetTimeouts(t);
    std::size_t n = 0;
    if (data[0] & 0x80) {
        const std::vector<std::uint8_t> wake = WrapRequest(c.type, std::vector<std::uint8_t>{0x81});
        port.Write(wake.data(), wake.size(), n);
    }
    std::vector<std::uint8_t> rx(8192);
    std::size_t i = 1;
    while (i < size) {
        const std::size_t chunk = 1 + data[i] % 32;
        const std::size_t end = i + 1 + chunk < size ? i + 1 + chunk : size;
        if (i + 1 < end) port.Write(data + i + 1, end - i - 1, n);
        port.Read(rx.data(), rx.size(), n);
        clock.Advance(data[i] & 0x40 ? 60 : 1);
        i = end;
    }
    std::string error;
    ApplyControl(ecu, std::string(reinterpret_cast<const char*>(data + 1), size - 1), error);
    return 0;
}
