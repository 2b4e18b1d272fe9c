#pragma once
// The engine's message operations. Each beeps first and shows a system-modal warning box
// through the Prompter; without a user interface (no prompter) the text is logged instead.
// Texts are UTF-8.
#include <cstdint>
#include <string>

namespace tarvix {
class Prompter;
}

namespace tarvix::db {

class BaseFile;

// The formatted text as a warning.
void Warning(BaseFile* base, Prompter* prompter, const std::string& text);
// The code's text, a line break and the text.
void WarningWithCode(BaseFile* base, Prompter* prompter, const std::string& text, std::uint16_t code);
std::string TextWithCode(const std::string& text, std::uint16_t code);
// The fatal error with the code's text, a line break and the text: through the base (which
// stops its backups first) when there is one.
[[noreturn]] void FatalWithCode(BaseFile* base, Prompter* prompter, const std::string& text, std::uint16_t code);

}  // namespace tarvix::db
