#pragma once
// Saves frames as a visit of the chosen client, as F7 saves them (record and import): prints
// "VISIT\tRecords/VISIT.RCD"; a failure is told once (a message the prompter has printed is not
// repeated), with the visit when its row was added without the file.
#include <ostream>
#include <string>

#include "DiagCommand.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "tables/Database.h"

namespace tarvix::diag {

inline int SaveVisitForCommand(DiagEnv& env, tables::Database& db, const live::ParamSet& set,
                               const live::Snapshot& snapshot, int ecuType, const workshop::VisitData& visit,
                               const live::SaveRange& range) {
    live::SaveContext cx;
    cx.db = &db;
    cx.programFolder = env.station.ProgramDir();
    cx.prompter = env.station.GetPrompter();
    cx.set = &set;
    cx.snapshot = &snapshot;
    cx.ecuType = ecuType;
    const live::SaveOutcome saved = live::SaveVisitRecord(cx, visit, range);
    if (!saved.written) {
        if (!saved.message.empty() && !env.prompter.Printed(saved.message)) env.err << saved.message << '\n';
        if (saved.visit) env.err << "tarvix-diag: visit " << saved.visit << " added without its file\n";
        return kExitFailed;
    }
    env.out << saved.visit << '\t' << live::kRecordsFolder << '/' << saved.visit << ".RCD\n";
    return kExitOk;
}

}  // namespace tarvix::diag
