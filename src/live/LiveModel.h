#pragma once
// The live objects the program has once: the parameter set, the sample ring, the display
// snapshot, the current values, the current group and set names, and the acquisition that
// fills the ring. The station owns one; the live window, the sets, the recorder, the
// tester import and the engine tests are handed it.
//
// Threads: the user-interface thread for everything but the ring (see SampleRing.h) and
// the acquisition's own threads (see Acquisition.h).
#include <string>

#include "live/Acquisition.h"
#include "live/ParamSet.h"
#include "live/SampleRing.h"

namespace tarvix::live {

class LiveModel {
public:
    LiveModel(ecu::CEcuLink& link, Clock& clock) : acquisition(link, clock, ring) {
        ClearParamSet(set);
        snapshot.Clear();
    }
    LiveModel(const LiveModel&) = delete;
    LiveModel& operator=(const LiveModel&) = delete;

    // A user of the link that streams on it (an engine test, the tester import) holds the
    // live window's polling off meanwhile; nested pairs are fine, and without a running
    // window both do nothing.
    void PauseAcquisition() { acquisition.PauseAcquisition(); }
    void ResumeAcquisition() { acquisition.ResumeAcquisition(); }

    ParamSet set{};               // the process-wide parameter set
    SampleRing ring;
    Snapshot snapshot;            // drawn, cursored and recorded from
    double current[kMaxEntries] = {kNoValue, kNoValue, kNoValue, kNoValue,
                                   kNoValue, kNoValue, kNoValue};
    std::string groupName;        // current group and set names (UTF-8), for the title
    std::string setName;
    LiveAcquisition acquisition;
};

}  // namespace tarvix::live
