#pragma once
// The live graph from the terminal: the view as the window would draw it after the frames
// (PNG of the client size) and the printed page (PDF), offscreen, no display needed.
#include <string>

#include "DiagCommand.h"
#include "live/LiveModel.h"

namespace tarvix::diag {

struct GraphOutput {
    std::string png, pdf;
    int width = 1280, height = 720;
    bool black = false, stopped = false;
    bool Wanted() const { return !png.empty() || !pdf.empty(); }
};

// Parses "WxH"; false on anything else or sizes outside 1..16384.
bool ParseSize(const std::string& s, int& w, int& h);
// Draws the model's ring (copied into its snapshot) into the files asked for.
int WriteGraphFiles(DiagEnv& env, live::LiveModel& model, const GraphOutput& o);

}  // namespace tarvix::diag
