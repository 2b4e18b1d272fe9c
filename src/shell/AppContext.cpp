/*
 * Builds the context, deriving the configuration path from the program directory.
 */
#include "shell/AppContext.h"

#include "platform/PosixSerialPort.h"

namespace tarvix::shell {

namespace {
// An empty directory stays empty, keeping the configuration path relative instead of pointing at
// the root.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}
}  // namespace

// Members initialise in declaration order: programDir_ must precede config_, and config_ must
// precede ports_.
AppContext::AppContext(Clock& clock, Prompter* prompter, std::string programDir)
    : clock_(clock),
      prompter_(prompter),
      programDir_(WithSlash(std::move(programDir))),
      config_(programDir_ + kConfigFileName),
      ports_(std::make_unique<ComPortFactory>(config_, std::make_unique<PosixSerialPortFactory>())) {}

}  // namespace tarvix::shell
