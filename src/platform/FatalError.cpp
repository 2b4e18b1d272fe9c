/*
 * Keeps one process-wide hook that runs before the message and the throw, so its work is done
 * while the user still reads the box.
 */
#include "platform/FatalError.h"

#include <utility>

#include "platform/Prompter.h"

namespace tarvix {

namespace {
std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void SetFatalErrorHook(std::function<void()> hook) { Hook() = std::move(hook); }

void RaiseFatal(Prompter* prompter, const std::string& text) {
    if (Hook()) Hook()();
    if (prompter) prompter->Message(text, MsgIcon::Warning, {}, true, true);
    throw FatalError(text);
}

}  // namespace tarvix
