#pragma once
// The terminal's prompter: messages go to the error stream, questions are answered No
// (a command that changes the ECU asks for its own confirmation option), and the
// wait-for-link dialog probes for the --wait time and then gives up.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Prompter.h"

namespace tarvix::diag {

class DiagPrompter final : public Prompter {
public:
    DiagPrompter(std::ostream& err, Clock& clock, double waitSeconds)
        : err_(err), clock_(clock), waitMs_(static_cast<std::uint32_t>(waitSeconds * 1000)) {}

    void Message(std::string_view text, MsgIcon, std::string_view caption, bool,
                 bool) override {
        if (!caption.empty()) err_ << caption << ": ";
        err_ << text << '\n';
        last_.assign(text);
    }
    // The text of the last message shown (so a failure is not printed twice).
    const std::string& LastMessage() const { return last_; }
    bool AskYesNo(std::string_view text, std::string_view) override {
        err_ << text << " - no\n";
        return false;
    }
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override {
        err_ << text << '\n';
        const std::uint32_t start = clock_.TickMs();
        do {
            if (probe()) return true;
            clock_.SleepMs(static_cast<std::uint32_t>(periodMs));
        } while (clock_.TickMs() - start < waitMs_);
        return false;
    }

private:
    std::ostream& err_;
    Clock& clock_;
    std::uint32_t waitMs_;
    std::string last_;
};

}  // namespace tarvix::diag
