/*
 * Plays the user's part without a window: messages and questions share one list, in the order they
 * came, while the texts of link waits go to another.
 */
#include "support/ScriptedPrompter.h"

namespace tarvix::testing {

void ScriptedPrompter::Message(std::string_view text, MsgIcon icon, std::string_view caption,
                               bool beep, bool) {
    shown.push_back({std::string(text), std::string(caption), icon, false, beep});
}

bool ScriptedPrompter::AskYesNo(std::string_view text, std::string_view caption) {
    // Logged before an answer is chosen, so unscripted questions are recorded too.
    shown.push_back({std::string(text), std::string(caption), MsgIcon::Question, true, false});
    if (answers.empty()) return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedPrompter::WaitForLink(std::string_view text, const std::function<bool()>& probe,
                                   int periodMs) {
    waitTexts.emplace_back(text);
    for (int i = 0; i < maxProbes; ++i) {
        // Sleeps before the first probe as well: three failed probes at 200 ms take 600 ms of
        // clock time.
        if (clock) clock->SleepMs(static_cast<std::uint32_t>(periodMs));
        if (probe()) return true;
    }
    return false;
}

}  // namespace tarvix::testing
