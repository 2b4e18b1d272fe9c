// What a real ECU loses with its supply: the escaped types their parameter list (a frame
// request then gets an empty frame until the list is sent again), type 4 its
// identification handshake (its frame request goes unanswered until E1).
#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

void ForgetOnPowerLoss(SimContext& ecu) {
    ecu.paramList.clear();
    if (ecu.type == 4) ecu.identified = false;
}

}  // namespace tarvix::ecu::sim
