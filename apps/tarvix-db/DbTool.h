#pragma once
// The command table of tarvix-db. A command is a function in its own source file that
// registers itself with a static ToolCommand object:
//
//     static int Run(ToolContext& ctx) { ... return 0; }
//     static const ToolCommand kCmd{"name", "name ARGS  what it does", Run};
//
// Exit codes: 0 success, 1 failure (message on ctx.err), 2 usage error.
#include <iostream>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "platform/Prompter.h"

namespace tarvix::dbtool {

// The terminal's prompter: messages go to the error stream; questions are answered with
// the --yes option (default No, the safe answer of every question the engine asks).
class TerminalPrompter final : public Prompter {
public:
    TerminalPrompter(std::ostream& err, bool yes) : err_(err), yes_(yes) {}
    void Message(std::string_view text, MsgIcon, std::string_view = {}, bool = false, bool = false) override {
        err_ << text << "\n";
    }
    bool AskYesNo(std::string_view text, std::string_view caption = {}) override {
        err_ << (caption.empty() ? "" : std::string(caption) + ": ") << text << (yes_ ? " [да]\n" : " [нет]\n");
        return yes_;
    }
    bool WaitForLink(std::string_view, const std::function<bool()>&, int) override { return false; }

private:
    std::ostream& err_;
    bool yes_;
};

struct ToolContext {
    std::string dir;                 // program directory, with a trailing '/'
    std::vector<std::string> args;   // the command's arguments
    bool yes = false;                // --yes: answer the engine's questions with Yes
    std::ostream& out;
    std::ostream& err;
    TerminalPrompter prompter;

    ToolContext(std::ostream& o, std::ostream& e, bool y) : yes(y), out(o), err(e), prompter(e, y) {}
    std::string BasePath() const { return dir + db::kLocalBaseFileName; }
    // Engine options for this directory; the base is never created unless allowCreate.
    db::BaseOptions Options(bool allowCreate = false);
};

using CommandFn = int (*)(ToolContext&);

struct ToolCommand {
    ToolCommand(const char* name, const char* usage, CommandFn run);
    const char* name;
    const char* usage;
    CommandFn run;
};

const std::vector<const ToolCommand*>& Commands();

}  // namespace tarvix::dbtool
