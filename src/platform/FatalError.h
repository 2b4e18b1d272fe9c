#pragma once
// The fatal error: an impossible state or a transport failure. It unwinds to the caller
// that catches it, normally the message loop, which closes the main window and ends the
// program. The message text is UTF-8.
#include <functional>
#include <stdexcept>
#include <string>

namespace tarvix {

class Prompter;

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Runs the before-throw hook (the database stops its backups there), shows the text in a
// system-modal warning box with a beep when a prompter is given, then throws FatalError.
// Only the user-interface thread passes a prompter.
[[noreturn]] void RaiseFatal(Prompter* prompter, const std::string& text);

// Installs the hook RaiseFatal runs before it shows and throws; empty = none. Set once at
// start-up, before any worker thread runs.
void SetFatalErrorHook(std::function<void()> hook);

}  // namespace tarvix
