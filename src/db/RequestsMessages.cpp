/*
 * Sends engine messages to the prompter when there is one and otherwise to the base's log; with
 * neither, a warning is dropped.
 */
#include "db/RequestsMessages.h"

#include "db/BaseFile.h"
#include "db/DbStatus.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::db {

void Warning(BaseFile* base, Prompter* prompter, const std::string& text) {
    if (prompter) prompter->Message(text, MsgIcon::Warning, {}, true, true);
    else if (base) base->Log(text);
}

std::string TextWithCode(const std::string& text, std::uint16_t code) { return DbStatusText(code) + "\n" + text; }

void WarningWithCode(BaseFile* base, Prompter* prompter, const std::string& text, std::uint16_t code) {
    Warning(base, prompter, TextWithCode(text, code));
}

void FatalWithCode(BaseFile* base, Prompter* prompter, const std::string& text, std::uint16_t code) {
    if (base) base->Fatal(TextWithCode(text, code));
    // Covers a null base, so that an error is raised on either path and the noreturn promise
    // holds.
    RaiseFatal(prompter, TextWithCode(text, code));
}

}  // namespace tarvix::db
