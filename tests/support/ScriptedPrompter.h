#pragma once
// A Prompter for tests and scripts: records every message and question and answers from
// a script. Questions beyond the script get the default answer (No); the wait-for-link
// dialog runs its probe up to maxProbes times, advancing the given clock by the period
// between probes, and gives up (as a cancel) after that.
#include <deque>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Prompter.h"

namespace tarvix::testing {

class ScriptedPrompter final : public Prompter {
public:
    struct Shown {
        std::string text;
        std::string caption;
        MsgIcon icon;
        bool question;
        bool beep;
    };

    void Message(std::string_view text, MsgIcon icon, std::string_view caption = {},
                 bool beep = false, bool systemModal = false) override;
    bool AskYesNo(std::string_view text, std::string_view caption = {}) override;
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override;
    void BeginWait() override { ++waitDepth; }
    void EndWait() override { --waitDepth; }

    std::deque<bool> answers;      // consumed front first by AskYesNo
    bool defaultAnswer = false;
    int maxProbes = 0;             // wait-for-link probes before giving up
    Clock* clock = nullptr;        // advanced by periodMs between probes when set
    std::vector<Shown> shown;      // every message and question, in order
    std::vector<std::string> waitTexts;
    int waitDepth = 0;

    // Text of the last message or question; empty when none.
    std::string Last() const { return shown.empty() ? std::string() : shown.back().text; }
};

}  // namespace tarvix::testing
