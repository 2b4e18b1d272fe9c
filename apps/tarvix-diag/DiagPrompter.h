#pragma once
// The terminal's prompter: messages go to the error stream, questions are answered No and
// printed as tarvix-db prints them without --yes ("QUESTION [нет]"; a command that changes
// the ECU asks for its own confirmation option), and the wait-for-link dialog probes for
// the --wait time and then gives up.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
        Print(text);
    }
    // Whether text has been printed already, alone or as part of a longer message (so a
    // failure on the screen is not printed twice).
    bool Printed(std::string_view text) const { return Contains(printed_, text); }
    using Texts = std::vector<std::string>;
    const Texts& PrintedTexts() const { return printed_; }
    static bool Contains(const Texts& printed, std::string_view text) {
        if (text.empty()) return true;
        for (const std::string& p : printed)
            if (p.find(text) != std::string::npos) return true;
        return false;
    }
    // As tarvix-db's terminal prompter without --yes: the question, its caption, the answer.
    bool AskYesNo(std::string_view text, std::string_view caption) override {
        if (!caption.empty()) err_ << caption << ": ";
        err_ << text << " [нет]\n";
        printed_.emplace_back(text);
        return false;
    }
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override {
        Print(text);
        const std::uint32_t start = clock_.TickMs();
        do {
            if (probe()) return true;
            clock_.SleepMs(static_cast<std::uint32_t>(periodMs));
        } while (clock_.TickMs() - start < waitMs_);
        return false;
    }

private:
    void Print(std::string_view text) {
        err_ << text << '\n';
        printed_.emplace_back(text);
    }

    std::ostream& err_;
    Clock& clock_;
    std::uint32_t waitMs_;
    Texts printed_;
};

}  // namespace tarvix::diag
